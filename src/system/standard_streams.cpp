#include "system/standard_streams.h"

#ifdef _WIN32
#include <cstdio>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#ifdef _WIN32

void OpenClosedStandardStreams() {
  // A program started without a console or redirection has streams that
  // lead nowhere; writes to them fail quietly, and no file takes them over.
  if (_fileno(stdin) < 0 || _get_osfhandle(_fileno(stdin)) == -1) (void)std::freopen("NUL", "r", stdin);
  if (_fileno(stdout) < 0 || _get_osfhandle(_fileno(stdout)) == -1) (void)std::freopen("NUL", "w", stdout);
  if (_fileno(stderr) < 0 || _get_osfhandle(_fileno(stderr)) == -1) (void)std::freopen("NUL", "w", stderr);
}

#else

void OpenClosedStandardStreams() {
  for (int number = 0; number <= 2; ++number) {
    if (fcntl(number, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, which is this one.
    const int opened = open("/dev/null", number == 0 ? O_RDONLY : O_WRONLY);
    if (opened != number && opened >= 0) close(opened);
  }
}

#endif
