// The cell block records of a volume file, checked against the point records
// read before them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rehcheck/rehcheck.h"

inline constexpr std::uint32_t NoBlock = 0xFFFFFFFFu;

// What the block check needs of the points: their positions, and for each
// point the last cell block whose box holds it.
struct PointTable {
  std::uint32_t Count = 0;
  std::vector<double> Positions;            // X Y Z of each point
  std::vector<std::uint32_t> BlockOfPoint;  // NoBlock until a box holds the point
};

// Checks every cell block from blocksStart, where the stream stands, to the
// end of the file, and adds each block to summary: its framing, its box
// against the bisection of the domain that header's ranges give, then its
// records; at the end, that the boxes tile the domain.
InspectStatus CheckCellBlocks(ByteStream& stream, const unsigned char* header, std::uint64_t blocksStart,
                              PointTable& points, VolumeSummary& summary, InspectFault& fault, std::string& error);
