// The boxes of a volume file's cell blocks against the bisection that makes
// them. The domain (the header's x, y and z ranges) is cut into four quadrant
// boxes at its centre in x and z; a box too full is split at the midpoint of
// its longest extent, lower half first, and only the boxes not split are
// written, depth first. The file keeps no member counts of the boxes that
// were split, so the walk checks what the geometry alone fixes: every box is
// the next one that some choice of splits gives, and together they tile the
// domain. A reader relies on that: a point lies strictly inside one box at
// most, so a listing is a repeat exactly when a corner lies in an earlier box.
//
//   quadrants   1: x (min, centre) z (min, centre)   2: x (min, centre) z (centre, max)
//               3: x (centre, max) z (min, centre)   4: x (centre, max) z (centre, max)
//   each box    lower half, then upper half, of its longest extent at its midpoint
#pragma once

#include <cstdint>
#include <vector>

#include "rehcheck/rehcheck.h"

// Six bounds in the order of the cell block record: min x, max x, min y,
// max y, min z, max z.
struct TilingBox {
  double Bounds[6];
};

// The walk through the block list, block after block.
struct TilingWalk {
  // The boxes still to be covered, the next one last.
  std::vector<TilingBox> Pending;
  // The box of the block before, which a block may repeat only where the
  // converter writes one box as several blocks.
  bool HasPrevious = false;
  TilingBox Previous = {};
  std::uint32_t PreviousCount = 0;
  std::uint64_t PreviousNumber = 0;
};

// The four quadrant boxes of the header's ranges, quadrant 1 next.
void StartTilingWalk(TilingWalk& walk, const unsigned char* header);

// The box of cell block number, whose record starts at byte at and holds
// count tetrahedra: the next box of the bisection, or a repeat of the block
// before it where that box cannot be split and that block is full. Splits
// the pending boxes as far as the box needs.
InspectStatus CheckBlockBox(TilingWalk& walk, std::uint64_t number, std::uint64_t at, const double* box,
                            std::uint32_t count, InspectFault& fault);

// At the end of the file, after blocks cell blocks: every box covered.
InspectStatus CheckTilingComplete(const TilingWalk& walk, std::uint64_t blocks, std::uint64_t fileSize,
                                  InspectFault& fault);

// --- The bisection as the converter computes it, in double precision ---

// Half the sum, or the sum of the halves where the sum overflows.
double TilingMidpoint(double lo, double hi);

// The axis of the longest extent, ties going to x before y and y before z.
int TilingSplitAxis(const TilingBox& box);

// The two halves of a box that the converter may split: one with room
// strictly inside (no point can lie in a box without it, so none has members
// to split for), whose midpoint lies strictly between the bounds of its split
// axis. False for any other box.
bool SplitTilingBox(const TilingBox& box, TilingBox& lower, TilingBox& upper);
