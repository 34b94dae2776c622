// Opening a file to read only when it is a regular file, and telling whether
// it changed while it was read. A FIFO at a file's name would block a plain
// open until something writes it, which may be never; a device reads forever.
// A file rewritten or cut while it is read gives bytes of two versions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// What tells one version of a file from another: which file it is, its
// length and the time of its last change.
struct FileVersion {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
  std::int64_t ModifiedSeconds = 0;
  std::int64_t ModifiedNanoseconds = 0;

  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// Opens path for reading in binary mode, or returns null with error set: the
// system's reason, "is a directory", or "not a regular file" for a FIFO, a
// device or a socket, found without waiting on it. version is the file's as
// opened.
std::FILE* OpenRegularFile(const std::string& path, FileVersion& version, std::string& error);

// The version of an open file now; false when the system cannot say.
bool VersionNow(std::FILE* file, FileVersion& version);
