// The room that a directory's file system has free, as the system tells it.
#pragma once

#include <cstdint>

// What the file system of a directory has free for this user.
struct FreeRoom {
  bool Known = false;         // false when the system could not say
  std::uint64_t Bytes = 0;
  bool FilesLimited = false;  // false when the file system reports no limit on its file entries
  std::uint64_t Files = 0;
  std::uint64_t BlockSize = 1;  // the unit in which files take room; 1 when the system could not say
};

// Asks the system (statvfs on POSIX hosts, GetDiskFreeSpaceExA on Windows).
// Defined alone in its own file, so that a test build of the program can put
// a staged answer in its place.
FreeRoom QueryFreeRoom(const char* directory);
