#include "output/surface_writer.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "geometry/vector_helpers.h"
#include "output/file_names.h"
#include "output/layouts.h"
#include "commit/output_set.h"
#include "system/console.h"
#include "system/scratch_memory.h"

namespace {

constexpr std::uint32_t NoLocalIndex = 0xFFFFFFFFu;

// Positions of the triangles whose id lies in 0..maxId, grouped by id in
// ascending order and ascending by position within an id. Each id is then
// visited once, so an id that no triangle carries costs nothing here.
std::vector<std::uint32_t> OrderBySurface(const Triangle* triangles, std::uint32_t count,
                                          std::int32_t maxId) {
  auto carried = [maxId](std::int32_t id) { return id >= 0 && id <= maxId; };
  std::vector<std::uint32_t> order;
  if (static_cast<std::uint64_t>(maxId) <= std::uint64_t{count} + 1024) {
    // Few ids for the triangles: a counting sort, stable by construction.
    std::vector<std::uint32_t> start(static_cast<std::size_t>(maxId) + 2, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (carried(triangles[i].SurfaceId)) ++start[static_cast<std::size_t>(triangles[i].SurfaceId) + 1];
    }
    for (std::size_t id = 1; id < start.size(); ++id) start[id] += start[id - 1];
    order.resize(start.back());
    for (std::uint32_t i = 0; i < count; ++i) {
      if (carried(triangles[i].SurfaceId)) order[start[static_cast<std::size_t>(triangles[i].SurfaceId)]++] = i;
    }
    // The distribution filled each id's range that the count made, so the
    // last id's range ends at the end of the order.
    assert(start[static_cast<std::size_t>(maxId)] == order.size());
    return order;
  }
  // Ids spread far wider than the triangles: sort (id, position) keys.
  std::vector<std::uint64_t> keys;
  keys.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (carried(triangles[i].SurfaceId)) {
      keys.push_back(static_cast<std::uint64_t>(triangles[i].SurfaceId) << 32 | i);
    }
  }
  std::sort(keys.begin(), keys.end());
  order.resize(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) order[k] = static_cast<std::uint32_t>(keys[k]);
  return order;
}

// Per point, its number within the surface being written, or NoLocalIndex.
struct LocalIndex {
  std::uint32_t* Of;
  std::size_t Size;
};

void WriteSurfaceTriangle(OutputFile& file, const Triangle& triangle, const Vertex* vertices,
                          const LocalIndex& localIndex, [[maybe_unused]] std::uint32_t vertexCount) {
  std::uint32_t corners[3] = {localIndex.Of[triangle.Pids[0]], localIndex.Of[triangle.Pids[1]],
                              localIndex.Of[triangle.Pids[2]]};
  // Every corner was numbered by the surface's first pass.
  assert(corners[0] < vertexCount && corners[1] < vertexCount && corners[2] < vertexCount);
  double normal[3];
  CrossProd3(&vertices[triangle.Pids[0]].X, &vertices[triangle.Pids[1]].X,
             &vertices[triangle.Pids[2]].X, normal);
  char record[SurfaceTriangleSize];
  std::memcpy(record, corners, sizeof corners);
  std::memcpy(record + sizeof corners, normal, sizeof normal);
  WriteBytes(file, record, sizeof record);
}

// One surface: its triangles are the positions [group, group + triangleCount).
// localIndex holds NoLocalIndex for every point on entry and again on a
// successful return; points collects the surface's points in local order.
std::string WriteSurface(OutputSet& outputs, OutputFile& file, const char* fileName,
                         const Mesh& mesh, const FieldRanges& ranges, const std::uint32_t* group,
                         std::uint32_t triangleCount, const LocalIndex& localIndex,
                         std::vector<std::uint32_t>& points) {
  const Triangle* triangles = mesh.Triangles.get();
  const Vertex* vertices = mesh.Vertices.get();

  // Number the points in order of first appearance, corners 0, 1, 2.
  points.clear();
  for (std::uint32_t k = 0; k < triangleCount; ++k) {
    for (std::uint32_t pid : triangles[group[k]].Pids) {
      // The grid reader refused every corner beyond the points.
      assert(pid < localIndex.Size);
      if (localIndex.Of[pid] == NoLocalIndex) {
        localIndex.Of[pid] = static_cast<std::uint32_t>(points.size());
        points.push_back(pid);
      }
    }
  }
  const auto vertexCount = static_cast<std::uint32_t>(points.size());
  // Counts print as the unsigned 32-bit numbers they are, whatever the width of long.
  Print("\t\t Surface contains %u vertices & %u triangles\n", static_cast<unsigned>(vertexCount),
        static_cast<unsigned>(triangleCount));

  if (!OpenOutputFile(outputs, file, fileName)) return file.Error;
  WriteFileHeader(file, ranges);
  WriteCount(file, vertexCount);
  WriteCount(file, triangleCount);
  for (std::uint32_t pid : points) WriteVertexRecord(file, vertices[pid]);
  for (std::uint32_t k = 0; k < triangleCount; ++k) {
    WriteSurfaceTriangle(file, triangles[group[k]], vertices, localIndex, vertexCount);
  }
  // Only the entries this surface set need resetting for the next one.
  for (std::uint32_t pid : points) localIndex.Of[pid] = NoLocalIndex;

  if (!CloseOutputFile(file)) return file.Error;
  return "";
}

}  // namespace

std::string WriteSurfaceFiles(const char* directory, char* fileName, const Mesh& mesh,
                              const FieldRanges& ranges, OutputSet& outputs) {
  Print("Writing surface files...\n");
  // The largest id was taken unsigned: a negative id anywhere makes it negative here.
  const auto maxId = static_cast<std::int32_t>(mesh.MaxSurfaceId);
  if (maxId < 0) return "";

  OutputFile file;
  const char* creating = "the triangle order of the surfaces";
  try {
    const Triangle* triangles = mesh.Triangles.get();
    std::vector<std::uint32_t> order = OrderBySurface(triangles, mesh.TriangleCount, maxId);
    creating = "the local index map of the surfaces";
    const ScratchBlock localBlock =
        MakeScratch(sizeof(std::uint32_t) * mesh.PointCount, sizeof(std::uint32_t) * mesh.PointCount);
    const LocalIndex localIndex{reinterpret_cast<std::uint32_t*>(localBlock.Data), mesh.PointCount};
    std::fill_n(localIndex.Of, localIndex.Size, NoLocalIndex);
    creating = "the point list of a surface";
    std::vector<std::uint32_t> points;

    // Walk the groups from the back: the largest id is written first.
    std::size_t groupEnd = order.size();
    for (std::int32_t id = maxId; id >= 0; --id) {
      std::size_t groupBegin = groupEnd;
      while (groupBegin > 0 && triangles[order[groupBegin - 1]].SurfaceId == id) --groupBegin;

      ComposeSurfaceName(fileName, directory, id);
      Print("\tWriting \"%s\"...\n", fileName);
      std::string message =
          WriteSurface(outputs, file, fileName, mesh, ranges, order.data() + groupBegin,
                       static_cast<std::uint32_t>(groupEnd - groupBegin), localIndex, points);
      if (!message.empty()) return message;
      groupEnd = groupBegin;
    }
    // Each triangle of the order was written with its id's surface.
    assert(groupEnd == 0);
  } catch (const std::bad_alloc&) {
    DiscardOutputFile(file);
    return std::string("Not enough memory to create ") + creating;
  }
  return "";
}
