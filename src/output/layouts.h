// The pieces that both output layouts share, little-endian and without gaps:
//
//   file header (148 bytes)   "SREH" | minimum record (72) | maximum record (72)
//   vertex record (72 bytes)  X Y Z Density Energy XMomentum YMomentum ZMomentum MomentumMagnitude
//   count (4 bytes)           uint32
#pragma once

#include <cstdint>

#include "mesh/records.h"
#include "output/output_file.h"
#include "stats/field_ranges.h"

inline constexpr char FileMagic[4] = {'S', 'R', 'E', 'H'};
inline constexpr std::uint32_t FileHeaderSize = 148;
// A cell block record never holds more tetrahedra than this.
inline constexpr std::uint32_t BlockCapacity = 99'999;

void WriteFileHeader(OutputFile& file, const FieldRanges& ranges);
void WriteVertexRecord(OutputFile& file, const Vertex& vertex);
// count consecutive vertex records, handed over as one block.
void WriteVertexRecords(OutputFile& file, const Vertex* vertices, std::uint32_t count);
void WriteCount(OutputFile& file, std::uint32_t count);
