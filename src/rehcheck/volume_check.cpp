// The volume file after its header:
//
//   148  N (uint32) | 152  N vertex records (72 bytes each)
//   152 + 72N  cell blocks to the end of the file (cell_block_check.cpp)
#include <cstring>
#include <new>

#include "rehcheck/cell_block_check.h"
#include "rehcheck/check_helpers.h"
#include "rehcheck/rehcheck.h"
#include "rehcheck/reh_layout.h"

namespace {

// The converter's running minimum and maximum: a value replaces the record's
// unless it is strictly greater (for the minimum) or strictly smaller (for the
// maximum), so equal values, signed zeros and NaNs resolve to the later point.
void Fold(const double* values, double* minimum, double* maximum) {
  for (int f = 0; f < 9; ++f) {
    if (!(values[f] > minimum[f])) minimum[f] = values[f];
    if (!(maximum[f] > values[f])) maximum[f] = values[f];
  }
}

// The header must hold exactly what folding the points gives, bit for bit:
// each of its values is one of the points' values.
bool HeaderMatchesPoints(const unsigned char* header, const double* minimum, const double* maximum,
                         std::uint32_t n, InspectFault& fault) {
  for (int half = 0; half < 2; ++half) {
    const double* folded = half == 0 ? minimum : maximum;
    const std::uint64_t recordStart = half == 0 ? RehMinimumRecordStart : RehMaximumRecordStart;
    for (int f = 0; f < 9; ++f) {
      const std::uint64_t at = recordStart + 8 * f;
      if (std::memcmp(header + at, &folded[f], 8) == 0) continue;
      fault.Offset = at;
      fault.Record = "file header";
      fault.Reason = Format("%s %s is %s, but the %u point records give %s", half == 0 ? "minimum" : "maximum",
                            VertexFieldNames[f], FormatDouble(LoadDouble(header + at)).c_str(), n,
                            FormatDouble(folded[f]).c_str());
      return false;
    }
  }
  return true;
}

// N, and the point records that it frames all within the file.
InspectStatus CheckPointCount(ByteStream& stream, VolumeSummary& summary, InspectFault& fault) {
  const std::uint64_t size = stream.Size;
  if (size < RehVolumePointsStart) return CutShort(fault, size, RehHeaderSize, RehCountSize, "point count", "");
  unsigned char count[RehCountSize];
  if (!ReadBytes(stream, count, sizeof count)) return InspectStatus::Unreadable;
  const std::uint32_t n = LoadU32(count);
  summary.PointCount = n;
  const std::uint64_t blocksStart = RehVolumePointsStart + RehVertexRecordSize * n;
  if (size >= blocksStart) return InspectStatus::Passed;
  const std::uint64_t k = (size - RehVolumePointsStart) / RehVertexRecordSize;
  return CutShort(fault, size, RehVolumePointsStart + RehVertexRecordSize * k, RehVertexRecordSize,
                  Format("vertex record %llu", Ull(k)),
                  Format("N = %u frames the point records to byte %llu, the file has %llu", n, Ull(blocksStart),
                         Ull(size)));
}

// Every vertex record: its magnitude that of its momentum, and the header the
// fold of all of them. Keeps the positions for the block check.
InspectStatus CheckPointRecords(ByteStream& stream, const unsigned char* header, PointTable& points,
                                InspectFault& fault) {
  const std::uint32_t n = points.Count;
  double minimum[9];
  double maximum[9];
  for (std::uint64_t i = 0; i < n; ++i) {
    double values[9];
    const auto* record = reinterpret_cast<const unsigned char*>(values);
    if (!ReadBytes(stream, values, RehVertexRecordSize)) return InspectStatus::Unreadable;
    if (!MagnitudeMatches(record)) {
      return MagnitudeFault(fault, RehVolumePointsStart + RehVertexRecordSize * i, i, record);
    }
    if (i == 0) {
      std::memcpy(minimum, values, sizeof minimum);
      std::memcpy(maximum, values, sizeof maximum);
    }
    Fold(values, minimum, maximum);
    std::memcpy(&points.Positions[3 * i], values, RehVectorSize);
  }
  // With no points the header holds whatever the converter chose; nothing to compare.
  if (n > 0 && !HeaderMatchesPoints(header, minimum, maximum, n, fault)) return InspectStatus::Violation;
  return InspectStatus::Passed;
}

}  // namespace

bool VolumeFramesExactly(ByteStream& stream) {
  unsigned char bytes[RehCountSize];
  if (stream.Size < RehVolumePointsStart || !SeekByteStream(stream, RehHeaderSize) ||
      !ReadBytes(stream, bytes, sizeof bytes)) {
    return false;
  }
  std::uint64_t at = RehVolumePointsStart + RehVertexRecordSize * LoadU32(bytes);
  if (at > stream.Size) return false;
  // Subtract, never add, so a huge K cannot wrap the comparison.
  while (at < stream.Size) {
    if (stream.Size - at < RehBlockHeadSize || !SeekByteStream(stream, at + RehBlockCountOffset) ||
        !ReadBytes(stream, bytes, sizeof bytes)) {
      return false;
    }
    const std::uint64_t tetraBytes = RehTetraRecordSize * LoadU32(bytes);
    if (stream.Size - at - RehBlockHeadSize < tetraBytes) return false;
    at += RehBlockHeadSize + tetraBytes;
  }
  return true;
}

InspectStatus CheckVolumeBody(ByteStream& stream, const unsigned char* header, VolumeSummary& summary,
                              InspectFault& fault, std::string& error) {
  InspectStatus status = CheckPointCount(stream, summary, fault);
  if (status != InspectStatus::Passed) return status;

  // The block check needs every point's position at hand: 24 bytes a point,
  // and 4 more for the block whose box holds it.
  PointTable points;
  points.Count = summary.PointCount;
  try {
    points.Positions.resize(std::size_t{3} * points.Count);
    points.BlockOfPoint.assign(points.Count, NoBlock);
  } catch (const std::bad_alloc&) {
    error = Format("not enough memory to hold the positions of %u points", points.Count);
    return InspectStatus::Unreadable;
  }

  status = CheckPointRecords(stream, header, points, fault);
  if (status != InspectStatus::Passed) return status;
  const std::uint64_t blocksStart = RehVolumePointsStart + RehVertexRecordSize * points.Count;
  status = CheckCellBlocks(stream, header, blocksStart, points, summary, fault, error);
  // A point strictly inside a box is a corner of every tetrahedron that the
  // box's block lists, so the listed tetrahedra have marked it.
  if (status == InspectStatus::Passed) {
    summary.PointInBox.resize(points.Count);
    for (std::uint32_t i = 0; i < points.Count; ++i) summary.PointInBox[i] = points.BlockOfPoint[i] != NoBlock;
  }
  return status;
}
