// The surface files: one "surface-<id>.reh" for every id from MaxSurfaceId down
// to 0, each with its points numbered afresh in order of first appearance and
// one unit normal per triangle. The writer numbers and writes; the files it
// writes into are opened and closed by the run.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/records.h"
#include "output/output_fault.h"
#include "output/output_file.h"
#include "stats/field_ranges.h"
#include "system/scratch_memory.h"

// What every surface file is written from: the positions of the triangles
// grouped by id, each point's number within the surface at hand, and that
// surface's points in local order.
struct SurfacePlan {
  const Mesh* Source = nullptr;
  std::vector<std::uint32_t> Order;  // positions, by ascending id, ascending within an id
  ScratchBlock LocalBlock;
  std::uint32_t* LocalIndex = nullptr;  // per point; no number outside NumberSurface
  std::vector<std::uint32_t> Points;    // the surface at hand's points, in local order
  std::size_t GroupBegin = 0;           // its triangles are Order[GroupBegin, GroupEnd)
  std::size_t GroupEnd = 0;
  const char* Creating = "";  // what a refused allocation failed to create
};

// Orders the triangles by surface and makes the local index. Refuses the
// run (NoMemory, "Not enough memory to create ...") when either cannot be
// had. Only for a MaxSurfaceId that is not negative as a signed number.
OutputOutcome PlanSurfaces(const Mesh& mesh, SurfacePlan& plan);

// The counts that a surface file announces.
struct SurfaceCounts {
  std::uint32_t Vertices = 0;
  std::uint32_t Triangles = 0;
};

// Numbers the points of surface id, the next one below the surface numbered
// before (MaxSurfaceId first), in order of first appearance, corners 0, 1, 2.
// Refuses the run (NoMemory) when its point list cannot be had.
OutputOutcome NumberSurface(SurfacePlan& plan, std::int32_t id, SurfaceCounts& counts);

// Writes the surface just numbered into file: the header, the two counts,
// its points and its triangles with their normals. The local index is clear
// again afterwards, for the next surface.
void WriteSurface(OutputFile& file, SurfacePlan& plan, const FieldRanges& ranges);
