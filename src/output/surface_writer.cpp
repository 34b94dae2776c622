#include "output/surface_writer.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "geometry/vector_helpers.h"
#include "output/layouts.h"

namespace {

constexpr std::uint32_t NoLocalIndex = 0xFFFFFFFFu;

// Positions of the triangles whose id lies in 0..maxId, grouped by id in
// ascending order and ascending by position within an id. Each id is then
// visited once, so an id that no triangle carries costs nothing here.
std::vector<std::uint32_t> OrderBySurface(const Triangle* triangles, std::uint32_t count, std::int32_t maxId) {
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

void WriteSurfaceTriangle(OutputFile& file, const Triangle& triangle, const Vertex* vertices,
                          const std::uint32_t* localIndex, [[maybe_unused]] std::uint32_t vertexCount) {
  std::uint32_t corners[3] = {localIndex[triangle.Pids[0]], localIndex[triangle.Pids[1]], localIndex[triangle.Pids[2]]};
  // Every corner was numbered by the surface's first pass.
  assert(corners[0] < vertexCount && corners[1] < vertexCount && corners[2] < vertexCount);
  double normal[3];
  CrossProd3(&vertices[triangle.Pids[0]].X, &vertices[triangle.Pids[1]].X, &vertices[triangle.Pids[2]].X, normal);
  char record[SurfaceTriangleSize];
  std::memcpy(record, corners, sizeof corners);
  std::memcpy(record + sizeof corners, normal, sizeof normal);
  WriteBytes(file, record, sizeof record);
}

}  // namespace

OutputOutcome PlanSurfaces(const Mesh& mesh, SurfacePlan& plan) {
  const auto maxId = static_cast<std::int32_t>(mesh.MaxSurfaceId);
  assert(maxId >= 0);
  plan.Source = &mesh;
  plan.Creating = "the triangle order of the surfaces";
  try {
    plan.Order = OrderBySurface(mesh.Triangles.get(), mesh.TriangleCount, maxId);
    plan.Creating = "the local index map of the surfaces";
    plan.LocalBlock = MakeScratch(sizeof(std::uint32_t) * mesh.PointCount, sizeof(std::uint32_t) * mesh.PointCount);
  } catch (const std::bad_alloc&) {
    return {OutputFault::NoMemory, std::string("Not enough memory to create ") + plan.Creating};
  }
  plan.LocalIndex = reinterpret_cast<std::uint32_t*>(plan.LocalBlock.Data);
  std::fill_n(plan.LocalIndex, mesh.PointCount, NoLocalIndex);
  plan.Creating = "the point list of a surface";
  plan.GroupBegin = plan.GroupEnd = plan.Order.size();
  return {};
}

OutputOutcome NumberSurface(SurfacePlan& plan, std::int32_t id, SurfaceCounts& counts) {
  const Triangle* triangles = plan.Source->Triangles.get();
  // Walk the groups from the back: the largest id is numbered first.
  plan.GroupEnd = plan.GroupBegin;
  while (plan.GroupBegin > 0 && triangles[plan.Order[plan.GroupBegin - 1]].SurfaceId == id) --plan.GroupBegin;
  // Each triangle of the order is numbered with its id's surface.
  assert(id != 0 || plan.GroupBegin == 0);

  plan.Points.clear();
  try {
    for (std::size_t k = plan.GroupBegin; k < plan.GroupEnd; ++k) {
      for (std::uint32_t pid : triangles[plan.Order[k]].Pids) {
        // The grid reader refused every corner beyond the points.
        assert(pid < plan.Source->PointCount);
        if (plan.LocalIndex[pid] == NoLocalIndex) {
          plan.LocalIndex[pid] = static_cast<std::uint32_t>(plan.Points.size());
          plan.Points.push_back(pid);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return {OutputFault::NoMemory, std::string("Not enough memory to create ") + plan.Creating};
  }
  counts.Vertices = static_cast<std::uint32_t>(plan.Points.size());
  counts.Triangles = static_cast<std::uint32_t>(plan.GroupEnd - plan.GroupBegin);
  return {};
}

void WriteSurface(OutputFile& file, SurfacePlan& plan, const FieldRanges& ranges) {
  const Triangle* triangles = plan.Source->Triangles.get();
  const Vertex* vertices = plan.Source->Vertices.get();
  const auto vertexCount = static_cast<std::uint32_t>(plan.Points.size());
  WriteFileHeader(file, ranges);
  WriteCount(file, vertexCount);
  WriteCount(file, static_cast<std::uint32_t>(plan.GroupEnd - plan.GroupBegin));
  for (std::uint32_t pid : plan.Points) WriteVertexRecord(file, vertices[pid]);
  for (std::size_t k = plan.GroupBegin; k < plan.GroupEnd; ++k) {
    WriteSurfaceTriangle(file, triangles[plan.Order[k]], vertices, plan.LocalIndex, vertexCount);
  }
  // Only the entries this surface set need resetting for the next one.
  for (std::uint32_t pid : plan.Points) plan.LocalIndex[pid] = NoLocalIndex;
}
