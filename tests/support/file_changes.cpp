/*
 * Overwrites a file's beginning through its existing inode, optionally restores its times, then
 * repeats a harmless chmod until the status-change time differs from the one recorded before the
 * write.
 */
#include "file_changes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// Changes within one second differ only in nanoseconds, so both fields count.
bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

void RewriteInPlace(const std::string& path, const std::string& text, bool keepTimes) {
  struct stat before;
  const int file = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (file < 0 || fstat(file, &before) != 0) throw std::runtime_error("cannot open " + path);
  const bool written = pwrite(file, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  // Taken from before the write, which itself advances the modification time.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  const bool timed = !keepTimes || futimens(file, times) == 0;
  close(file);
  if (!written || !timed) throw std::runtime_error("cannot rewrite " + path);
  // Setting the mode it has changes nothing but the time of the status change.
  struct stat now;
  while (stat(path.c_str(), &now) == 0 && SameTime(now.st_ctim, before.st_ctim)) chmod(path.c_str(), now.st_mode & 07777);
}
