#include "rehcheck/regular_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32

// Windows has no FIFO or device at a file's name; the name's kind is known
// before the open, and the open file's kind after it.
bool VersionNow(std::FILE* file, FileVersion& version) {
  struct _stat64 status;
  if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return false;
  version = FileVersion{};
  version.Size = static_cast<std::uint64_t>(status.st_size);
  version.ModifiedSeconds = static_cast<std::int64_t>(status.st_mtime);
  return true;
}

std::FILE* OpenRegularFile(const std::string& path, FileVersion& version, std::string& error) {
  std::error_code code;
  const std::filesystem::file_status kind = std::filesystem::status(path, code);
  if (code) {
    error = code.message();
    return nullptr;
  }
  if (std::filesystem::is_directory(kind)) {
    error = "is a directory";
    return nullptr;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return nullptr;
  }
  if (!VersionNow(file, version)) {
    std::fclose(file);
    error = "not a regular file";
    return nullptr;
  }
  return file;
}

#else

bool VersionNow(std::FILE* file, FileVersion& version) {
  struct stat status;
  if (fstat(fileno(file), &status) != 0) return false;
  version.Device = static_cast<std::uint64_t>(status.st_dev);
  version.Inode = static_cast<std::uint64_t>(status.st_ino);
  version.Size = static_cast<std::uint64_t>(status.st_size);
  version.ModifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
  version.ModifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
  return true;
}

std::FILE* OpenRegularFile(const std::string& path, FileVersion& version, std::string& error) {
  error.clear();
  // The open does not wait for a FIFO's writer; the status of what it
  // opened says what it is.
  const int number = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (number < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  struct stat status;
  if (fstat(number, &status) != 0) {
    error = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    error = "is a directory";
  } else if (!S_ISREG(status.st_mode)) {
    error = "not a regular file";
  }
  if (!error.empty()) {
    close(number);
    return nullptr;
  }
  // Reads of a regular file never block; the flag only kept the open from
  // waiting.
  fcntl(number, F_SETFL, fcntl(number, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(number, "rb");
  if (file == nullptr || !VersionNow(file, version)) {
    error = std::strerror(errno);
    if (file != nullptr) {
      std::fclose(file);
    } else {
      close(number);
    }
    return nullptr;
  }
  return file;
}

#endif
