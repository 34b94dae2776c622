// The sizes, offsets and magic of the two output layouts as the checker reads
// them, written down here on their own and not taken from the converter's
// writers: a checker that shared the writers' constants would accept whatever
// they write. The tests pin these against the bytes of a converted example.
//
//   file header      0  magic "SREH" (4) | 4  minimum record (72) | 76  maximum record (72)
//   surface file   148  V | 152  T | 156  V vertex records | T triangle records (36 bytes)
//   volume file    148  N | 152  N vertex records | cell blocks to the end of the file:
//                  six doubles of the box | 48  K | 52  K tetrahedron records (16 bytes)
#pragma once

#include <cstdint>

inline constexpr unsigned char RehMagic[4] = {0x53, 0x52, 0x45, 0x48};
inline constexpr std::uint64_t RehHeaderSize = 148;
inline constexpr std::uint64_t RehMinimumRecordStart = 4;
inline constexpr std::uint64_t RehMaximumRecordStart = 76;

// A count (V, T, N, K) and a point number are 32-bit; a field is a double,
// and a position, a momentum or a normal three of them.
inline constexpr std::uint64_t RehCountSize = 4;
inline constexpr std::uint64_t RehCornerSize = 4;
inline constexpr std::uint64_t RehFieldSize = 8;
inline constexpr std::uint64_t RehVectorSize = 3 * RehFieldSize;

inline constexpr std::uint64_t RehVertexRecordSize = 72;
// Within a vertex record: the momentum's three components, then its length.
inline constexpr std::uint64_t RehMomentumOffset = 40;
inline constexpr std::uint64_t RehMagnitudeOffset = 64;

inline constexpr std::uint64_t RehSurfaceVerticesStart = 156;
inline constexpr std::uint64_t RehTriangleRecordSize = 36;
inline constexpr std::uint64_t RehNormalOffset = 12;

inline constexpr std::uint64_t RehVolumePointsStart = 152;
inline constexpr std::uint64_t RehBlockHeadSize = 52;
inline constexpr std::uint64_t RehBlockCountOffset = 48;
inline constexpr std::uint64_t RehTetraRecordSize = 16;
inline constexpr std::uint32_t RehBlockCapacity = 99'999;
