#include "rehcheck/cell_tiling.h"

#include <cmath>
#include <cstring>

#include "rehcheck/check_helpers.h"
#include "rehcheck/reh_layout.h"

namespace {

constexpr const char* BoundNames[6] = {"minimum x", "maximum x", "minimum y", "maximum y", "minimum z",
                                       "maximum z"};

// What the converter does with a box it cannot split, and with no other.
constexpr const char* SeveralBlocksRule =
    "only a box that cannot be split is written as several cell blocks, each but the last holding 99999 "
    "tetrahedra and the last at least 1";

std::string BlockRecord(std::uint64_t number) { return Format("cell block %llu", Ull(number)); }

// Bit for bit: a bound is the converter's double as computed, signed zeros
// and NaNs included.
bool SameBox(const double* a, const double* b) { return std::memcmp(a, b, sizeof(TilingBox)) == 0; }

bool HasInterior(const double* box) { return box[0] < box[1] && box[2] < box[3] && box[4] < box[5]; }

bool Within(const double* box, const TilingBox& outer) {
  for (int a = 0; a < 3; ++a) {
    if (!(outer.Bounds[2 * a] <= box[2 * a] && box[2 * a + 1] <= outer.Bounds[2 * a + 1])) return false;
  }
  return true;
}

InspectStatus NotTheNextBox(const double* box, const TilingBox& next, std::uint64_t number, std::uint64_t at,
                            InspectFault& fault) {
  int bound = 0;
  while (bound < 5 && std::memcmp(&box[bound], &next.Bounds[bound], sizeof(double)) == 0) ++bound;
  fault.Offset = at + RehFieldSize * static_cast<std::uint64_t>(bound);
  fault.Record = BlockRecord(number);
  fault.Reason = "the box's " + std::string(BoundNames[bound]) + " is " + FormatDouble(box[bound]) +
                 ", but the next box in the bisection of the domain is " + FormatBox(next.Bounds);
  return InspectStatus::Violation;
}

// A block whose box is that of the block before: the continuation of a box
// written as several blocks, or a fault.
InspectStatus CheckRepeatedBox(const TilingWalk& walk, std::uint64_t number, std::uint64_t at,
                               std::uint32_t count, InspectFault& fault) {
  fault.Offset = at;
  fault.Record = BlockRecord(number);
  const std::string repeats = Format("the box repeats that of cell block %llu", Ull(walk.PreviousNumber));
  TilingBox lower;
  TilingBox upper;
  if (!HasInterior(walk.Previous.Bounds)) {
    fault.Reason = repeats + ", inside which no point can lie; " + SeveralBlocksRule;
  } else if (SplitTilingBox(walk.Previous, lower, upper)) {
    fault.Reason = repeats + ", which could be split; " + SeveralBlocksRule;
  } else if (walk.PreviousCount != RehBlockCapacity) {
    fault.Reason = repeats + Format(", which holds %u tetrahedra; ", walk.PreviousCount) + SeveralBlocksRule;
  } else if (count == 0) {
    fault.Offset = at + RehBlockCountOffset;
    fault.Reason = Format("K = 0 in a block that repeats the box of cell block %llu; ", Ull(walk.PreviousNumber)) +
                   SeveralBlocksRule;
  } else {
    return InspectStatus::Passed;
  }
  return InspectStatus::Violation;
}

}  // namespace

double TilingMidpoint(double lo, double hi) {
  const double sum = lo + hi;
  if (std::isinf(sum) && std::isfinite(lo) && std::isfinite(hi)) return lo * 0.5 + hi * 0.5;
  return sum * 0.5;
}

int TilingSplitAxis(const TilingBox& box) {
  const double* b = box.Bounds;
  const double dx = b[1] - b[0];
  const double dy = b[3] - b[2];
  const double dz = b[5] - b[4];
  if (dx >= dy && dx >= dz) return 0;
  if (dy > dx && dy >= dz) return 1;
  return 2;
}

bool SplitTilingBox(const TilingBox& box, TilingBox& lower, TilingBox& upper) {
  if (!HasInterior(box.Bounds)) return false;
  const int axis = TilingSplitAxis(box);
  const double lo = box.Bounds[2 * axis];
  const double hi = box.Bounds[2 * axis + 1];
  const double mid = TilingMidpoint(lo, hi);
  // While mid lies strictly inside, each split makes the box strictly
  // smaller, and with finitely many doubles the splitting ends.
  if (!(lo < mid && mid < hi)) return false;
  lower = box;
  upper = box;
  lower.Bounds[2 * axis + 1] = mid;
  upper.Bounds[2 * axis] = mid;
  return true;
}

void StartTilingWalk(TilingWalk& walk, const unsigned char* header) {
  double minimum[3];
  double maximum[3];
  for (std::size_t a = 0; a < 3; ++a) {
    minimum[a] = LoadDouble(header + RehMinimumRecordStart + RehFieldSize * a);
    maximum[a] = LoadDouble(header + RehMaximumRecordStart + RehFieldSize * a);
  }
  const double centreX = TilingMidpoint(minimum[0], maximum[0]);
  const double centreZ = TilingMidpoint(minimum[2], maximum[2]);
  const TilingBox quadrants[4] = {
      {{minimum[0], centreX, minimum[1], maximum[1], minimum[2], centreZ}},
      {{minimum[0], centreX, minimum[1], maximum[1], centreZ, maximum[2]}},
      {{centreX, maximum[0], minimum[1], maximum[1], minimum[2], centreZ}},
      {{centreX, maximum[0], minimum[1], maximum[1], centreZ, maximum[2]}},
  };
  walk = TilingWalk{};
  for (int q = 3; q >= 0; --q) walk.Pending.push_back(quadrants[q]);
}

InspectStatus CheckBlockBox(TilingWalk& walk, std::uint64_t number, std::uint64_t at, const double* box,
                            std::uint32_t count, InspectFault& fault) {
  // The quadrant boxes of a flat domain are the same box: the next box, not
  // a repeat.
  const bool next = !walk.Pending.empty() && SameBox(box, walk.Pending.back().Bounds);
  if (!next && walk.HasPrevious && SameBox(box, walk.Previous.Bounds)) {
    const InspectStatus status = CheckRepeatedBox(walk, number, at, count, fault);
    walk.PreviousCount = count;
    walk.PreviousNumber = number;
    return status;
  }
  if (walk.Pending.empty()) {
    fault.Offset = at;
    fault.Record = BlockRecord(number);
    fault.Reason = "the cell blocks before it tile the domain already, so no cell block may follow them";
    return InspectStatus::Violation;
  }
  TilingBox pending = walk.Pending.back();
  walk.Pending.pop_back();
  // Down the lower halves to the box: each step splits a box that the block
  // lies in, so the depth is bounded by the doubles between its bounds, and
  // the pending boxes are the upper halves along one path.
  while (!SameBox(box, pending.Bounds)) {
    TilingBox lower;
    TilingBox upper;
    if (!SplitTilingBox(pending, lower, upper) || !Within(box, lower)) {
      return NotTheNextBox(box, pending, number, at, fault);
    }
    walk.Pending.push_back(upper);
    pending = lower;
  }
  walk.HasPrevious = true;
  std::memcpy(walk.Previous.Bounds, box, sizeof walk.Previous.Bounds);
  walk.PreviousCount = count;
  walk.PreviousNumber = number;
  return InspectStatus::Passed;
}

InspectStatus CheckTilingComplete(const TilingWalk& walk, std::uint64_t blocks, std::uint64_t fileSize,
                                  InspectFault& fault) {
  if (walk.Pending.empty()) return InspectStatus::Passed;
  fault.Offset = fileSize;
  fault.Record = BlockRecord(blocks);
  fault.Reason = "cut short: the file ends where this cell block should begin, before the cell blocks tile the "
                 "domain (the next box in its bisection is " +
                 FormatBox(walk.Pending.back().Bounds) + ")";
  return InspectStatus::Violation;
}
