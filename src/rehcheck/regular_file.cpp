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

bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size && a.ModifiedSeconds == b.ModifiedSeconds &&
         a.ModifiedNanoseconds == b.ModifiedNanoseconds;
}

#ifdef _WIN32

// Windows has no FIFO or device at a file's name; the name's kind is known
// before the open, and the open file's kind after it.
bool IdentityNow(std::FILE* file, FileIdentity& identity) {
  struct _stat64 status;
  if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return false;
  identity = FileIdentity{};
  identity.Size = static_cast<std::uint64_t>(status.st_size);
  identity.ModifiedSeconds = static_cast<std::int64_t>(status.st_mtime);
  return true;
}

std::FILE* OpenRegularFile(const std::string& path, FileIdentity& identity, std::string& error) {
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
  if (!IdentityNow(file, identity)) {
    std::fclose(file);
    error = "not a regular file";
    return nullptr;
  }
  return file;
}

#else

bool IdentityNow(std::FILE* file, FileIdentity& identity) {
  struct stat status;
  if (fstat(fileno(file), &status) != 0) return false;
  identity.Device = static_cast<std::uint64_t>(status.st_dev);
  identity.Inode = static_cast<std::uint64_t>(status.st_ino);
  identity.Size = static_cast<std::uint64_t>(status.st_size);
  identity.ModifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
  identity.ModifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
  return true;
}

std::FILE* OpenRegularFile(const std::string& path, FileIdentity& identity, std::string& error) {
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
  if (file == nullptr || !IdentityNow(file, identity)) {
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
