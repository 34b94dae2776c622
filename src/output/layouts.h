// Every size and the magic of the output layouts, in one place, and the
// pieces that both layouts share, little-endian and without gaps:
//
//   file header (148 bytes)   "SREH" | minimum record (72) | maximum record (72)
//   vertex record (72 bytes)  X Y Z Density Energy XMomentum YMomentum ZMomentum MomentumMagnitude
//   count (4 bytes)           uint32
//   surface triangle (36)     three local corner indices (uint32) | unit normal (three doubles)
//   cell block head (52)      minX maxX minY maxY minZ maxZ (doubles) | K (uint32)
//   tetrahedron record (16)   four corner indices (uint32)
#pragma once

#include <cstdint>

#include "mesh/records.h"
#include "output/output_file.h"
#include "stats/field_ranges.h"

inline constexpr char FileMagic[4] = {'S', 'R', 'E', 'H'};
inline constexpr std::uint32_t FileHeaderSize = 148;
inline constexpr std::uint32_t CountSize = 4;
inline constexpr std::uint32_t VertexRecordSize = 72;
inline constexpr std::uint32_t SurfaceTriangleSize = 36;
inline constexpr std::uint32_t CellBlockHeadSize = 52;
inline constexpr std::uint32_t TetrahedronRecordSize = 16;
// A box never holds more members than this in one cell block record.
inline constexpr std::uint32_t BlockCapacity = 99'999;

static_assert(sizeof FileMagic + 2 * sizeof(Vertex) == FileHeaderSize);
static_assert(sizeof(Vertex) == VertexRecordSize && sizeof(Tetrahedra) == TetrahedronRecordSize);
static_assert(SurfaceTriangleSize == 3 * sizeof(std::uint32_t) + 3 * sizeof(double));
static_assert(CellBlockHeadSize == 6 * sizeof(double) + CountSize);

void WriteFileHeader(OutputFile& file, const FieldRanges& ranges);
void WriteVertexRecord(OutputFile& file, const Vertex& vertex);
// count consecutive vertex records, handed over as one block.
void WriteVertexRecords(OutputFile& file, const Vertex* vertices, std::uint32_t count);
void WriteCount(OutputFile& file, std::uint32_t count);
