/*
 * Compares a file's opening bytes with an expected sequence, answering false for a file that is
 * too short or cannot be opened or read.
 */
#include "system/file_start.h"

#include <cstring>
#include <vector>

#ifdef _WIN32
#include <cstdio>
#include <filesystem>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

bool RegularFileStartsWith(const std::string& name, const char* bytes, std::size_t size) {
  std::vector<char> start(size);
#ifdef _WIN32
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(name, error))) return false;
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return false;
  const bool read = std::fread(start.data(), 1, size, file) == size;
  std::fclose(file);
  return read && std::memcmp(start.data(), bytes, size) == 0;
#else
  const int file = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return false;
  struct stat status;
  // The type is taken from the open descriptor, so it describes the very file that is read below.
  bool matches = fstat(file, &status) == 0 && S_ISREG(status.st_mode);
  std::size_t got = 0;
  // A read may deliver less than asked: with size 8 and a 5-byte file, got reaches 5, the next
  // read returns 0 and the answer is false.
  while (matches && got < size) {
    const ssize_t n = read(file, start.data() + got, size - got);
    if (n <= 0) matches = false;
    got += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  close(file);
  return matches && std::memcmp(start.data(), bytes, size) == 0;
#endif
}
