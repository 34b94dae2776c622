/*
 * Draws random words for file names and creates files that must not exist yet. The two functions
 * are independent: a caller composes a name, perhaps with a word in it, and passes it to the
 * creator. That one gets an exclusive handle or descriptor from the system, then wraps it in a
 * stdio stream which the caller must close. Failures come back as errno values on either platform.
 */
#include "system/new_file.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>

#ifdef _WIN32
#include "system/windows_api.h"
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

std::string UnguessableWord() {
  // The system's random source, stirred with the clock and the process, so
  // that even a weak source on some host still gives each run its own names.
  static std::mt19937_64 stream = [] {
    std::random_device source;
    const auto now = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
#ifdef _WIN32
    const std::uint64_t process = GetCurrentProcessId();
#else
    const std::uint64_t process = static_cast<std::uint64_t>(getpid());
#endif
    // seed_seq keeps 32 bits of each value, so the clock's two halves go in separately.
    std::seed_seq seed{source(), source(), source(), source(), static_cast<unsigned>(now),
                       static_cast<unsigned>(now >> 32), static_cast<unsigned>(process)};
    return std::mt19937_64(seed);
  }();
  constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string word(UnguessableWordLength, ' ');
  // sizeof counts the closing NUL: 37 - 1 leaves 36 characters, indices 0 to 35.
  for (char& c : word) c = Letters[stream() % (sizeof Letters - 1)];
  return word;
}

std::FILE* CreateNewFile(const std::string& name, int& error) {
#ifdef _WIN32
  // CREATE_NEW fails on anything at the name; a reparse point there is not
  // followed.
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Translated to errno values so that callers can test for EEXIST on Windows too.
    error = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? EEXIST
            : code == ERROR_ACCESS_DENIED                               ? EACCES
            : code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND ? ENOENT
            : code == ERROR_DISK_FULL                                    ? ENOSPC
                                                                         : EIO;
    return nullptr;
  }
  // On success the descriptor owns the handle, so from here on _close alone releases both.
  const int number = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY | _O_WRONLY);
  if (number < 0) {
    error = errno;
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(number, "wb");
  if (file == nullptr) {
    error = errno;
    _close(number);
  }
  return file;
#else
  const int number = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (number < 0) {
    error = errno;
    return nullptr;
  }
  std::FILE* file = fdopen(number, "wb");
  if (file == nullptr) {
    // Saved before close, which may set errno itself.
    error = errno;
    close(number);
  }
  return file;
#endif
}
