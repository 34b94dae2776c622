/*
 * Estimates from below the files and bytes that a mesh's output takes, and words a refusal when
 * the free room is smaller. Room that is not known refuses nothing.
 */
#include "output/output_room.h"

#include <vector>

#include "output/layouts.h"

namespace {

constexpr std::uint64_t CountSize = 4;
constexpr std::uint64_t VertexRecordSize = sizeof(Vertex);
constexpr std::uint64_t SurfaceTriangleSize = 36;
constexpr std::uint64_t CellBlockHeadSize = 6 * sizeof(double) + CountSize;
constexpr std::uint64_t QuadrantCount = 4;

}  // namespace

OutputNeeds LeastOutputNeeds(const Mesh& mesh) {
  OutputNeeds needs;
  const auto maxId = static_cast<std::int32_t>(mesh.MaxSurfaceId);
  // A MaxSurfaceId beyond 2147483647 turns negative in the cast, and the surface files are then
  // left out of the sum.
  if (maxId >= 0) {
    // Every id is then in 0..maxId, so every triangle lands in a surface file.
    const std::uint64_t surfaceFiles = std::uint64_t{mesh.MaxSurfaceId} + 1;
    // A point used by several surfaces is counted once here, though each of their files holds its
    // own record of it, so the sum stays a lower bound.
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
    // Two surface files with one triangle on three points in all need 2 * 156 + 3 * 72 + 36 = 564
    // bytes.
    needs.Bytes += surfaceFiles * (FileHeaderSize + 2 * CountSize) +
                   usedCount * VertexRecordSize + std::uint64_t{mesh.TriangleCount} * SurfaceTriangleSize;
  }
  needs.Files += 1;
  // Tetrahedron records are not counted.
  needs.Bytes += FileHeaderSize + CountSize + std::uint64_t{mesh.PointCount} * VertexRecordSize +
                 QuadrantCount * CellBlockHeadSize;
  return needs;
}

std::string RoomRefusal(const char* directory, const OutputNeeds& needs, const FreeRoom& room) {
  if (!room.Known) return "";
  const bool bytesFit = needs.Bytes <= room.Bytes;
  // Without a limit on files, only the bytes decide.
  const bool filesFit = !room.FilesLimited || needs.Files <= room.Files;
  if (bytesFit && filesFit) return "";
  std::string message = std::string("Not enough room in \"") + directory + "\": the output files need at least " +
                        std::to_string(needs.Bytes) + " bytes in " + std::to_string(needs.Files) +
                        " files, but only " + std::to_string(room.Bytes) + " bytes";
  if (room.FilesLimited) message += " and " + std::to_string(room.Files) + " files";
  return message + " are free";
}
