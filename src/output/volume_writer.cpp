#include "output/volume_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "console.h"
#include "geometry/vector_helpers.h"
#include "output/file_names.h"
#include "output/layouts.h"

namespace {

// A box that reaches this many members is split instead of written.
constexpr std::size_t SplitThreshold = std::size_t{BlockCapacity} + 1;

// Bounds in the shared order: [2a] is the minimum and [2a + 1] the maximum of axis a.
//
//   Bounds  = { minX, maxX, minY, maxY, minZ, maxZ }
//   axis a:      0     0     1     1     2     2
struct Box {
  double Bounds[6];
};

// A box still to be written: the points strictly inside it and the
// tetrahedra with a corner among them (its members), both ascending. Both
// lists are complete, so a half's lists are its parent's filtered: an open
// half lies inside its open parent, and a point inside the half is inside the
// parent.
struct PendingBox {
  Box Region;
  std::vector<std::uint32_t> Points;
  std::vector<std::uint32_t> Members;
};

// The comparisons of CellInBlock, for one corner.
bool CornerInside(const Vertex& p, const Box& box) {
  const double* b = box.Bounds;
  return b[0] < p.X && p.X < b[1] && b[2] < p.Y && p.Y < b[3] && b[4] < p.Z && p.Z < b[5];
}

// The longest extent, a tie going to X before Y and to Y before Z.
int SplitAxis(const Box& box) {
  const double* b = box.Bounds;
  double dx = b[1] - b[0];
  double dy = b[3] - b[2];
  double dz = b[5] - b[4];
  if (dx >= dy && dx >= dz) return 0;
  if (dy > dx && dy >= dz) return 1;
  return 2;
}

// The records of the members, gathered in chunks so that they reach the file
// in a few large writes.
void WriteTetrahedronRecords(OutputFile& file, const Tetrahedra* tetras,
                             const std::uint32_t* members, std::size_t count) {
  constexpr std::size_t ChunkSize = 4096;
  Tetrahedra chunk[ChunkSize];
  for (std::size_t first = 0; first < count; first += ChunkSize) {
    std::size_t n = std::min(ChunkSize, count - first);
    for (std::size_t k = 0; k < n; ++k) chunk[k] = tetras[members[first + k]];
    WriteBytes(file, chunk, n * sizeof(Tetrahedra));
  }
}

// One cell block record, with its line printed just before it.
void WriteCellBlock(OutputFile& file, const Box& box, const Tetrahedra* tetras,
                    const std::uint32_t* members, std::size_t count) {
  Print("Writing a block containing %i tetras...\n", static_cast<int>(count));
  WriteBytes(file, box.Bounds, sizeof box.Bounds);
  WriteCount(file, static_cast<std::uint32_t>(count));
  WriteTetrahedronRecords(file, tetras, members, count);
}

// The bisection of one or more boxes, sharing one mark per point. Marks are
// all zero between steps.
struct Bisection {
  OutputFile& File;
  const Vertex* Vertices;
  const Tetrahedra* Tetras;
  std::uint32_t PointCount;
  std::uint32_t TetraCount;
  std::unique_ptr<std::uint8_t[]> Marks;
};

// The lists of up to eight boxes from one pass over the points and one over
// the tetrahedra: bit b of a point's mark says it lies strictly inside box b,
// and a tetrahedron is a member of box b when any corner carries bit b. This is
// the test of CellInBlock, made once per point instead of once per corner.
void CollectMembers(Bisection& work, PendingBox* boxes, int boxCount) {
  std::uint8_t* marks = work.Marks.get();
  for (std::uint32_t i = 0; i < work.PointCount; ++i) {
    std::uint8_t mark = 0;
    for (int b = 0; b < boxCount; ++b) {
      if (CornerInside(work.Vertices[i], boxes[b].Region)) {
        mark |= static_cast<std::uint8_t>(1u << b);
        boxes[b].Points.push_back(i);
      }
    }
    marks[i] = mark;
  }
  for (std::uint32_t t = 0; t < work.TetraCount; ++t) {
    const std::uint32_t* pids = work.Tetras[t].Pids;
    std::uint8_t mark = marks[pids[0]] | marks[pids[1]] | marks[pids[2]] | marks[pids[3]];
    for (int b = 0; mark != 0; ++b, mark >>= 1) {
      if (mark & 1) boxes[b].Members.push_back(t);
    }
  }
  std::fill(marks, marks + work.PointCount, std::uint8_t{0});
}

// Divides parent's lists between the halves below and above mid on axis; a
// point on the plane is in neither. Lists are allocated at their exact length.
void SplitLists(Bisection& work, PendingBox& parent, int axis, double mid, PendingBox& lower,
                PendingBox& upper) {
  constexpr std::uint8_t Lower = 1;
  constexpr std::uint8_t Upper = 2;
  std::uint8_t* marks = work.Marks.get();
  const double* coordinates = &work.Vertices[0].X + axis;
  constexpr std::size_t Stride = sizeof(Vertex) / sizeof(double);

  std::size_t below = 0;
  std::size_t above = 0;
  for (std::uint32_t v : parent.Points) {
    double c = coordinates[std::size_t{v} * Stride];
    below += c < mid;
    above += c > mid;
  }
  // Around a corner shared by 100,000 tetrahedra the bisection runs thousands
  // of levels deep; while the plane misses every inside point, one half keeps
  // the lists as they are and the other is empty, at the cost of one pass
  // over the points.
  if (below == parent.Points.size()) {
    lower.Points = std::move(parent.Points);
    lower.Members = std::move(parent.Members);
    return;
  }
  if (above == parent.Points.size()) {
    upper.Points = std::move(parent.Points);
    upper.Members = std::move(parent.Members);
    return;
  }

  lower.Points.reserve(below);
  upper.Points.reserve(above);
  for (std::uint32_t v : parent.Points) {
    double c = coordinates[std::size_t{v} * Stride];
    if (c < mid) {
      marks[v] = Lower;
      lower.Points.push_back(v);
    } else if (c > mid) {
      marks[v] = Upper;
      upper.Points.push_back(v);
    }
  }
  std::vector<std::uint8_t> sides(parent.Members.size());
  std::size_t lowerCount = 0;
  std::size_t upperCount = 0;
  for (std::size_t k = 0; k < parent.Members.size(); ++k) {
    const std::uint32_t* pids = work.Tetras[parent.Members[k]].Pids;
    std::uint8_t side = marks[pids[0]] | marks[pids[1]] | marks[pids[2]] | marks[pids[3]];
    sides[k] = side;
    lowerCount += side & Lower;
    upperCount += side >> 1;
  }
  lower.Members.reserve(lowerCount);
  upper.Members.reserve(upperCount);
  for (std::size_t k = 0; k < parent.Members.size(); ++k) {
    if (sides[k] & Lower) lower.Members.push_back(parent.Members[k]);
    if (sides[k] & Upper) upper.Members.push_back(parent.Members[k]);
  }
  for (std::uint32_t v : parent.Points) marks[v] = 0;
  parent.Points = std::vector<std::uint32_t>();
  parent.Members = std::vector<std::uint32_t>();
}

// Writes the cell block records of one box whose lists are complete; returns
// how many it wrote.
std::int32_t BisectBox(Bisection& work, PendingBox root) {
  std::int32_t written = 0;
  // The stack holds boxes that do not overlap, lower halves on top, so a
  // point stands in at most one list and a tetrahedron in at most four (one
  // per corner), however deep the bisection goes.
  std::vector<PendingBox> stack;
  stack.push_back(std::move(root));
  while (!stack.empty()) {
    PendingBox box = std::move(stack.back());
    stack.pop_back();
    const std::vector<std::uint32_t>& members = box.Members;

    if (members.size() < SplitThreshold) {
      WriteCellBlock(work.File, box.Region, work.Tetras, members.data(), members.size());
      ++written;
      if (!work.File.Error.empty()) return written;
      continue;
    }

    int axis = SplitAxis(box.Region);
    double lo = box.Region.Bounds[2 * axis];
    double hi = box.Region.Bounds[2 * axis + 1];
    double mid = Midpoint(lo, hi);
    // Each split makes the box strictly smaller while mid lies strictly
    // between the bounds; there are finitely many doubles, so the splitting
    // ends. An infinite or NaN bound leaves no such mid: one half would
    // repeat its parent forever, so the box is written as it is, in records
    // of at most BlockCapacity members.
    if (!(lo < mid && mid < hi)) {
      for (std::size_t first = 0; first < members.size(); first += BlockCapacity) {
        std::size_t count = std::min<std::size_t>(BlockCapacity, members.size() - first);
        WriteCellBlock(work.File, box.Region, work.Tetras, members.data() + first, count);
        ++written;
        if (!work.File.Error.empty()) return written;
      }
      continue;
    }

    PendingBox lower;
    PendingBox upper;
    lower.Region = box.Region;
    upper.Region = box.Region;
    lower.Region.Bounds[2 * axis + 1] = mid;
    upper.Region.Bounds[2 * axis] = mid;
    SplitLists(work, box, axis, mid, lower, upper);
    stack.push_back(std::move(upper));
    stack.push_back(std::move(lower));
  }
  return written;
}

Bisection StartBisection(OutputFile& file, const Vertex* vertices, std::uint32_t pointCount,
                         const Tetrahedra* tetras, std::uint32_t tetraCount) {
  Bisection work{file, vertices, tetras, pointCount, tetraCount,
                 std::make_unique<std::uint8_t[]>(pointCount)};
  return work;
}

constexpr const char* MemberListFailure = "Not enough memory to create the member list of a cell block";

}  // namespace

std::int32_t WriteCellBlocks(OutputFile& file, const Vertex* vertices, const Tetrahedra* tetras,
                             std::uint32_t tetraCount, double minX, double maxX, double minY,
                             double maxY, double minZ, double maxZ) {
  try {
    // Only points that are corners matter, and every corner is below this.
    std::uint32_t pointCount = 0;
    for (std::uint32_t t = 0; t < tetraCount; ++t) {
      for (std::uint32_t pid : tetras[t].Pids) pointCount = std::max(pointCount, pid + 1);
    }
    Bisection work = StartBisection(file, vertices, pointCount, tetras, tetraCount);
    PendingBox root;
    root.Region = Box{{minX, maxX, minY, maxY, minZ, maxZ}};
    CollectMembers(work, &root, 1);
    return BisectBox(work, std::move(root));
  } catch (const std::bad_alloc&) {
    if (file.Error.empty()) file.Error = MemberListFailure;
    return 0;
  }
}

std::string WriteVolumeFile(const char* directory, char* fileName, const Mesh& mesh,
                            const FieldRanges& ranges) {
  ComposeVolumeName(fileName, directory);
  Print("Writing \"%s\"...\n", fileName);

  OutputFile file;
  if (!OpenOutputFile(file, fileName)) return file.Error;
  WriteFileHeader(file, ranges);
  WriteCount(file, mesh.PointCount);
  WriteVertexRecords(file, mesh.Vertices.get(), mesh.PointCount);

  const double minX = ranges.Minimum.X;
  const double maxX = ranges.Maximum.X;
  const double minY = ranges.Minimum.Y;
  const double maxY = ranges.Maximum.Y;
  const double minZ = ranges.Minimum.Z;
  const double maxZ = ranges.Maximum.Z;
  const double centreX = ranges.CentreX;
  const double centreZ = ranges.CentreZ;
  // The quadrants halve X and Z about the centre and keep Y whole.
  const Box quadrants[4] = {
      {{minX, centreX, minY, maxY, minZ, centreZ}},
      {{minX, centreX, minY, maxY, centreZ, maxZ}},
      {{centreX, maxX, minY, maxY, minZ, centreZ}},
      {{centreX, maxX, minY, maxY, centreZ, maxZ}},
  };

  // The members of all four quadrants come from one pass over the points and
  // one over the tetrahedra; the quadrants are bisected one after another.
  std::int32_t blockTotal = 0;
  try {
    Bisection work = StartBisection(file, mesh.Vertices.get(), mesh.PointCount, mesh.Tetras.get(),
                                    mesh.TetraCount);
    PendingBox roots[4];
    for (int q = 0; q < 4; ++q) roots[q].Region = quadrants[q];
    CollectMembers(work, roots, 4);
    for (int q = 0; q < 4; ++q) {
      // A failed write ends the phase before its next line.
      if (!file.Error.empty()) break;
      Print("Quadrant %i\n", q + 1);
      blockTotal += BisectBox(work, std::move(roots[q]));
    }
  } catch (const std::bad_alloc&) {
    if (file.Error.empty()) file.Error = MemberListFailure;
  }
  if (!file.Error.empty()) {
    DiscardOutputFile(file);
    return file.Error;
  }
  if (!CommitOutputFile(file)) return file.Error;
  Print("%i blocks written to disk...\n", static_cast<int>(blockTotal));
  return "";
}
