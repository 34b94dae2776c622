// The system's answer to QueryFreeRoom, alone in this file: the tests' build
// of the program links a staged answer in its place.
#include "system/free_room.h"

#ifdef _WIN32
#include "system/windows_api.h"
#else
#include <sys/statvfs.h>
#endif

FreeRoom QueryFreeRoom(const char* directory) {
  FreeRoom room;
#ifdef _WIN32
  ULARGE_INTEGER freeToCaller{};
  if (!GetDiskFreeSpaceExA(directory, &freeToCaller, nullptr, nullptr)) return room;
  room.Known = true;
  room.Bytes = freeToCaller.QuadPart;
  // Files take room in clusters; the volume's root answers for its size.
  char root[MAX_PATH + 1] = {};
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (GetVolumePathNameA(directory, root, sizeof root) &&
      GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
    room.BlockSize = std::uint64_t{sectorsPerCluster} * bytesPerSector;
  }
  // NTFS and FAT set no limit on file entries that a run could reach first.
  room.FilesLimited = false;
#else
  struct statvfs status;
  if (statvfs(directory, &status) != 0) return room;
  // What df shows as available. The blocks held back for a privileged user
  // are left out even for root, who cannot always use them.
  room.Known = true;
  room.Bytes = std::uint64_t{status.f_bavail} * status.f_frsize;
  // A file system that sets no limit on its file entries reports none at all.
  room.FilesLimited = status.f_files != 0;
  room.Files = status.f_favail;
  // Every file takes whole fragments, however few its bytes.
  if (status.f_frsize != 0) room.BlockSize = status.f_frsize;
#endif
  return room;
}
