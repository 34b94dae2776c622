/*
 * Estimates from the mesh alone the least bytes and files a run will write, then compares them
 * with the free room. LeastOutputNeeds fills an OutputNeeds; CheckRoom has NeededBytesInBlocks
 * round it to the room's blocks and words the refusal. VolumeBytes and EmptySurfaceFiles are kept
 * apart from the total because the rounding treats those parts separately.
 */
#include "commit/output_room.h"

#include <vector>

#include "output/layouts.h"

namespace {

constexpr std::uint64_t QuadrantCount = 4;
constexpr std::uint64_t EmptySurfaceFileSize = std::uint64_t{FileHeaderSize} + 2 * CountSize;

// 4097 bytes in blocks of 4096 give 8192, and 0 stays 0. blockSize must not be 0, as it divides.
std::uint64_t RoundUp(std::uint64_t bytes, std::uint64_t blockSize) {
  return (bytes + blockSize - 1) / blockSize * blockSize;
}

}  // namespace

OutputNeeds LeastOutputNeeds(const Mesh& mesh) {
  OutputNeeds needs;
  // An id above INT32_MAX turns negative here, which skips the surface part and leaves only the
  // volume file.
  const auto maxId = static_cast<std::int32_t>(mesh.MaxSurfaceId);
  if (maxId >= 0) {
    // Every id is then in 0..maxId, so every triangle lands in a surface file.
    const std::uint64_t surfaceFiles = std::uint64_t{mesh.MaxSurfaceId} + 1;
    // One flag per point, indexed by Pids without a check: each must be below PointCount.
    std::vector<bool> used(mesh.PointCount, false);
    std::uint64_t usedCount = 0;
    for (std::uint32_t i = 0; i < mesh.TriangleCount; ++i) {
      for (std::uint32_t pid : mesh.Triangles[i].Pids) {
        if (!used[pid]) {
          used[pid] = true;
          ++usedCount;
        }
      }
    }
    needs.Files += surfaceFiles;
    // Each triangle fills at most one file; the others hold a head and two counts.
    needs.EmptySurfaceFiles = surfaceFiles > mesh.TriangleCount ? surfaceFiles - mesh.TriangleCount : 0;
    needs.Bytes += surfaceFiles * EmptySurfaceFileSize + usedCount * VertexRecordSize +
                   std::uint64_t{mesh.TriangleCount} * SurfaceTriangleSize;
  }
  needs.Files += 1;
  needs.VolumeBytes = std::uint64_t{FileHeaderSize} + CountSize + std::uint64_t{mesh.PointCount} * VertexRecordSize +
                      QuadrantCount * CellBlockHeadSize;
  needs.Bytes += needs.VolumeBytes;
  return needs;
}

std::uint64_t NeededBytesInBlocks(const OutputNeeds& needs, std::uint64_t blockSize) {
  // Also keeps a block size of 0 away from the division in RoundUp.
  if (blockSize <= 1) return needs.Bytes;
  // The bytes of the other surface files are rounded up together: a lower
  // bound, since rounding each file up never gives less.
  const std::uint64_t emptyBytes = needs.EmptySurfaceFiles * EmptySurfaceFileSize;
  // Cannot wrap below zero for needs from LeastOutputNeeds, whose Bytes include both parts taken
  // off.
  const std::uint64_t otherSurfaceBytes = needs.Bytes - needs.VolumeBytes - emptyBytes;
  return RoundUp(needs.VolumeBytes, blockSize) +
         needs.EmptySurfaceFiles * RoundUp(EmptySurfaceFileSize, blockSize) +
         RoundUp(otherSurfaceBytes, blockSize);
}

OutputOutcome CheckRoom(const char* directory, const OutputNeeds& needs, const FreeRoom& room) {
  if (!room.Known) return {};
  const std::uint64_t bytes = NeededBytesInBlocks(needs, room.BlockSize);
  const bool bytesFit = bytes <= room.Bytes;
  // Where files are not limited, room.Files is ignored, here and in the message.
  const bool filesFit = !room.FilesLimited || needs.Files <= room.Files;
  if (bytesFit && filesFit) return {};
  std::string message = std::string("Not enough room in \"") + directory + "\": the output files need at least " +
                        std::to_string(bytes) + " bytes in " + std::to_string(needs.Files) +
                        " files, but only " + std::to_string(room.Bytes) + " bytes";
  if (room.FilesLimited) message += " and " + std::to_string(room.Files) + " files";
  return {OutputFault::NoRoom, message + " are free"};
}
