// The bisection of boxes into cell blocks: WriteCellBlocks for one box, and
// the volume writer's four quadrants in one pass.
#pragma once

#include <cstdint>

#include "geometry/box.h"
#include "mesh/records.h"
#include "output/layouts.h"
#include "output/output_file.h"

// Appends the cell block records of up to four boxes that do not overlap, box
// after box, each bisected as WriteCellBlocks describes. Before the first
// record of box b it prints boxLines[b] followed by a line break (when
// boxLines is given). Every corner index of tetras must be below pointCount.
// Returns the number of records appended; stops at the first failed write or
// refused allocation, with file.Error set.
std::int32_t WriteCellBlocksOfBoxes(OutputFile& file, const Vertex* vertices,
                                    std::uint32_t pointCount, const Tetrahedra* tetras,
                                    std::uint32_t tetraCount, const Box* boxes, int boxCount,
                                    const char* const* boxLines);

// Appends the cell block records of one box, bisecting it across its longest extent (ties to X,
// then Y) at Midpoint while it has 100,000 members or more, lower half first.
// Members are the tetrahedra with a corner strictly inside the box, in
// ascending position. A box that must split but whose mid is not strictly
// between its bounds (an infinite or NaN bound) is written whole instead, in
// consecutive records of at most BlockCapacity members with the same bounds.
// Prints "Writing a block containing %i tetras...\n" before each record.
// Returns the number of records appended; after a failed write, a refused
// allocation or an interruption it stops at once, with file.Error set, and
// prints nothing more.
std::int32_t WriteCellBlocks(OutputFile& file, const Vertex* vertices, const Tetrahedra* tetras,
                             std::uint32_t tetraCount, const Box& box);
