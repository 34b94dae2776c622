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

// Per axis, the least and the greatest coordinate of the members' corners that
// lie strictly inside the box. A split plane outside this span leaves every
// member on one side, with the same corners inside.
struct CornerSpan {
  double Least[3];
  double Greatest[3];
};

// A box still to be written, with every tetrahedron that has a corner strictly
// inside it, ascending. The list is complete (never cut at the split
// threshold), so a half's list is its parent's filtered: an open half lies
// inside its open parent, and a corner inside the half is inside the parent.
struct PendingBox {
  Box Region;
  std::vector<std::uint32_t> Members;
  CornerSpan Span;
  bool SpanKnown = false;
};

// The comparisons of CellInBlock, for one corner.
bool CornerInside(const Vertex& p, const Box& box) {
  const double* b = box.Bounds;
  return b[0] < p.X && p.X < b[1] && b[2] < p.Y && p.Y < b[3] && b[4] < p.Z && p.Z < b[5];
}

double Coordinate(const Vertex& p, int axis) { return axis == 0 ? p.X : axis == 1 ? p.Y : p.Z; }

CornerSpan EmptySpan() {
  const double inf = std::numeric_limits<double>::infinity();
  return CornerSpan{{inf, inf, inf}, {-inf, -inf, -inf}};
}

void Extend(CornerSpan& span, const Vertex& p) {
  for (int axis = 0; axis < 3; ++axis) {
    double c = Coordinate(p, axis);
    span.Least[axis] = std::min(span.Least[axis], c);
    span.Greatest[axis] = std::max(span.Greatest[axis], c);
  }
}

CornerSpan SpanOf(const PendingBox& box, const Tetrahedra* tetras, const Vertex* vertices) {
  CornerSpan span = EmptySpan();
  for (std::uint32_t member : box.Members) {
    for (std::uint32_t pid : tetras[member].Pids) {
      if (CornerInside(vertices[pid], box.Region)) Extend(span, vertices[pid]);
    }
  }
  return span;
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

// One cell block record, with its line printed just before it.
void WriteCellBlock(OutputFile& file, const Box& box, const Tetrahedra* tetras,
                    const std::uint32_t* members, std::size_t count) {
  Print("Writing a block containing %i tetras...\n", static_cast<int>(count));
  WriteBytes(file, box.Bounds, sizeof box.Bounds);
  WriteCount(file, static_cast<std::uint32_t>(count));
  for (std::size_t k = 0; k < count; ++k) WriteBytes(file, &tetras[members[k]], sizeof(Tetrahedra));
}

// Divides parent's members between the halves below and above mid on axis,
// each list complete, ascending and allocated at its exact length, each with
// its corner span. With lo < mid < hi, a corner is inside the lower half
// exactly when it is inside the parent and below mid, and inside the upper
// half when inside the parent and above mid; a corner on the plane is in neither.
void SplitMembers(const PendingBox& parent, int axis, double mid, const Tetrahedra* tetras,
                  const Vertex* vertices, PendingBox& lower, PendingBox& upper) {
  const std::vector<std::uint32_t>& members = parent.Members;
  std::vector<std::uint8_t> sides(members.size());
  lower.Span = EmptySpan();
  upper.Span = EmptySpan();
  std::size_t lowerCount = 0;
  std::size_t upperCount = 0;
  for (std::size_t k = 0; k < members.size(); ++k) {
    std::uint8_t side = 0;
    for (std::uint32_t pid : tetras[members[k]].Pids) {
      const Vertex& p = vertices[pid];
      if (!CornerInside(p, parent.Region)) continue;
      double c = Coordinate(p, axis);
      if (c < mid) {
        side |= 1;
        Extend(lower.Span, p);
      } else if (c > mid) {
        side |= 2;
        Extend(upper.Span, p);
      }
    }
    sides[k] = side;
    lowerCount += side & 1;
    upperCount += side >> 1;
  }
  lower.Members.reserve(lowerCount);
  upper.Members.reserve(upperCount);
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (sides[k] & 1) lower.Members.push_back(members[k]);
    if (sides[k] & 2) upper.Members.push_back(members[k]);
  }
  lower.SpanKnown = true;
  upper.SpanKnown = true;
}

}  // namespace

std::int32_t WriteCellBlocks(OutputFile& file, const Vertex* vertices, const Tetrahedra* tetras,
                             std::uint32_t tetraCount, double minX, double maxX, double minY,
                             double maxY, double minZ, double maxZ) {
  std::int32_t written = 0;
  try {
    // Only the box handed in scans the whole array; every half filters its
    // parent's list. The stack holds boxes that do not overlap, lower halves
    // on top, so a tetrahedron stands in at most four lists at once (one per
    // corner), however deep the bisection goes.
    std::vector<PendingBox> stack(1);
    stack[0].Region = Box{{minX, maxX, minY, maxY, minZ, maxZ}};
    for (std::uint32_t i = 0; i < tetraCount; ++i) {
      if (CellInBlock(tetras[i], vertices, minX, maxX, minY, maxY, minZ, maxZ)) {
        stack[0].Members.push_back(i);
      }
    }

    while (!stack.empty()) {
      PendingBox box = std::move(stack.back());
      stack.pop_back();
      const std::vector<std::uint32_t>& members = box.Members;

      if (members.size() < SplitThreshold) {
        WriteCellBlock(file, box.Region, tetras, members.data(), members.size());
        ++written;
        if (!file.Error.empty()) return written;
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
          WriteCellBlock(file, box.Region, tetras, members.data() + first, count);
          ++written;
          if (!file.Error.empty()) return written;
        }
        continue;
      }

      Box lowerRegion = box.Region;
      Box upperRegion = box.Region;
      lowerRegion.Bounds[2 * axis + 1] = mid;
      upperRegion.Bounds[2 * axis] = mid;
      if (!box.SpanKnown) {
        box.Span = SpanOf(box, tetras, vertices);
        box.SpanKnown = true;
      }
      // Around a corner shared by 100,000 tetrahedra the bisection runs
      // thousands of levels deep; while the plane misses the inside corners,
      // one half is empty and the other keeps the list as it is, at no cost.
      if (mid < box.Span.Least[axis]) {
        WriteCellBlock(file, lowerRegion, tetras, nullptr, 0);
        ++written;
        if (!file.Error.empty()) return written;
        box.Region = upperRegion;
        stack.push_back(std::move(box));
        continue;
      }
      if (mid > box.Span.Greatest[axis]) {
        PendingBox emptyUpper;
        emptyUpper.Region = upperRegion;
        stack.push_back(std::move(emptyUpper));
        box.Region = lowerRegion;
        stack.push_back(std::move(box));
        continue;
      }

      PendingBox lower;
      PendingBox upper;
      lower.Region = lowerRegion;
      upper.Region = upperRegion;
      SplitMembers(box, axis, mid, tetras, vertices, lower, upper);
      box.Members = std::vector<std::uint32_t>();
      stack.push_back(std::move(upper));
      stack.push_back(std::move(lower));
    }
  } catch (const std::bad_alloc&) {
    if (file.Error.empty()) file.Error = "Not enough memory to create the member list of a cell block";
  }
  return written;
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

  std::int32_t blockTotal = 0;
  for (int q = 0; q < 4; ++q) {
    // A failed write ends the phase before its next line.
    if (!file.Error.empty()) break;
    Print("Quadrant %i\n", q + 1);
    const double* b = quadrants[q].Bounds;
    blockTotal += WriteCellBlocks(file, mesh.Vertices.get(), mesh.Tetras.get(), mesh.TetraCount,
                                  b[0], b[1], b[2], b[3], b[4], b[5]);
  }
  if (!file.Error.empty()) {
    DiscardOutputFile(file);
    return file.Error;
  }
  if (!CommitOutputFile(file)) return file.Error;
  Print("%i blocks written to disk...\n", static_cast<int>(blockTotal));
  return "";
}
