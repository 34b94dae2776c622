// The bisection of boxes into cell blocks, shared by WriteCellBlocks and the
// volume writer's four quadrants.
#pragma once

#include <cstdint>

#include "mesh/records.h"
#include "output/output_file.h"

// Appends the cell block records of up to four boxes that do not overlap, box
// after box, each bisected as WriteCellBlocks describes. Before the first
// record of box b it prints boxLines[b] followed by a line break (when
// boxLines is given). Every corner index of tetras must be below pointCount.
// Returns the number of records appended; stops at the first failed write or
// refused allocation, with file.Error set.
std::int32_t WriteCellBlocksOfBoxes(OutputFile& file, const Vertex* vertices,
                                    std::uint32_t pointCount, const Tetrahedra* tetras,
                                    std::uint32_t tetraCount, const double (*boxes)[6],
                                    int boxCount, const char* const* boxLines);
