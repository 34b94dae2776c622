// The volume file after its header:
//
//   148  N (uint32) | 152  N vertex records (72 bytes each)
//   152 + 72N  cell blocks to the end of the file, each
//     minX maxX minY maxY minZ maxZ (doubles) | K (uint32) | K x four uint32 point indices
#include <cstring>
#include <new>

#include "rehcheck/check_helpers.h"
#include "rehcheck/reh_check.h"
#include "output/volume_writer.h"

namespace {

constexpr std::uint64_t PointsStart = 152;
constexpr std::uint64_t VertexSize = 72;
constexpr std::uint64_t BlockHeadSize = 52;
constexpr std::uint64_t TetraSize = 16;
constexpr std::uint32_t NoBlock = 0xFFFFFFFFu;

unsigned long long Ull(std::uint64_t value) { return static_cast<unsigned long long>(value); }

std::string BlockRecord(std::uint64_t block) { return Format("cell block %llu", Ull(block)); }

std::string TetraRecord(std::uint64_t block, std::uint64_t index) {
  return Format("cell block %llu, tetrahedron record %llu", Ull(block), Ull(index));
}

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
    for (int f = 0; f < 9; ++f) {
      const std::uint64_t at = 4 + 72 * half + 8 * f;
      if (std::memcmp(header + at, &folded[f], 8) != 0) {
        fault.Offset = at;
        fault.Record = "file header";
        fault.Reason = Format("%s %s is %s, but the %u point records give %s",
                              half == 0 ? "minimum" : "maximum", VertexFieldNames[f],
                              FormatDouble(LoadDouble(header + at)).c_str(), n,
                              FormatDouble(folded[f]).c_str());
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool VolumeFramesExactly(ByteStream& stream) {
  unsigned char bytes[4];
  if (stream.Size < PointsStart || !SeekByteStream(stream, FileHeaderSize) || !ReadBytes(stream, bytes, 4)) {
    return false;
  }
  std::uint64_t at = PointsStart + VertexSize * LoadU32(bytes);
  if (at > stream.Size) return false;
  // Subtract, never add, so a huge K cannot wrap the comparison.
  while (at < stream.Size) {
    if (stream.Size - at < BlockHeadSize || !SeekByteStream(stream, at + 48) || !ReadBytes(stream, bytes, 4)) {
      return false;
    }
    const std::uint64_t tetraBytes = TetraSize * LoadU32(bytes);
    if (stream.Size - at - BlockHeadSize < tetraBytes) return false;
    at += BlockHeadSize + tetraBytes;
  }
  return true;
}

InspectStatus CheckVolumeBody(ByteStream& stream, const unsigned char* header, VolumeSummary& summary,
                              InspectFault& fault, std::string& error) {
  const std::uint64_t size = stream.Size;
  if (size < PointsStart) return CutShort(fault, size, FileHeaderSize, 4, "point count", "");
  unsigned char record[VertexSize];
  if (!ReadBytes(stream, record, 4)) return InspectStatus::Unreadable;
  const std::uint32_t n = LoadU32(record);
  summary.PointCount = n;

  const std::uint64_t blocksStart = PointsStart + VertexSize * n;
  if (size < blocksStart) {
    const std::uint64_t k = (size - PointsStart) / VertexSize;
    return CutShort(fault, size, PointsStart + VertexSize * k, VertexSize, Format("vertex record %llu", Ull(k)),
                    Format("N = %u frames the point records to byte %llu, the file has %llu", n,
                           Ull(blocksStart), Ull(size)));
  }

  // The block check needs every point's position at hand: 24 bytes a point,
  // and 4 more for the block whose box holds it.
  std::vector<double> positions;
  std::vector<std::uint32_t> blockOfPoint;
  try {
    positions.resize(std::size_t{3} * n);
    blockOfPoint.assign(n, NoBlock);
  } catch (const std::bad_alloc&) {
    error = Format("not enough memory to hold the positions of %u points", n);
    return InspectStatus::Unreadable;
  }

  double minimum[9];
  double maximum[9];
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!ReadBytes(stream, record, VertexSize)) return InspectStatus::Unreadable;
    if (!MagnitudeMatches(record)) return MagnitudeFault(fault, PointsStart + VertexSize * i, i, record);
    double values[9];
    std::memcpy(values, record, VertexSize);
    if (i == 0) {
      std::memcpy(minimum, values, VertexSize);
      std::memcpy(maximum, values, VertexSize);
    }
    Fold(values, minimum, maximum);
    std::memcpy(&positions[3 * i], values, 24);
  }
  // With no points the header holds whatever the converter chose; nothing to compare.
  if (n > 0 && !HeaderMatchesPoints(header, minimum, maximum, n, fault)) return InspectStatus::Violation;

  std::uint64_t at = blocksStart;
  for (std::uint64_t block = 0; at < size; ++block) {
    if (size - at < BlockHeadSize) {
      return CutShort(fault, size, at, BlockHeadSize, BlockRecord(block),
                      "a cell block needs 52 bytes before its tetrahedron records");
    }
    unsigned char head[BlockHeadSize];
    if (!ReadBytes(stream, head, BlockHeadSize)) return InspectStatus::Unreadable;
    double box[6];
    std::memcpy(box, head, sizeof box);
    const std::uint32_t k = LoadU32(head + 48);
    if (k > BlockCapacity) {
      fault.Offset = at + 48;
      fault.Record = BlockRecord(block);
      fault.Reason = Format("K = %u tetrahedra is more than a cell block holds (%u)", k, BlockCapacity);
      return InspectStatus::Violation;
    }
    const std::uint64_t tetrasStart = at + BlockHeadSize;
    const std::uint64_t blockEnd = tetrasStart + TetraSize * k;
    if (size < blockEnd) {
      const std::uint64_t j = (size - tetrasStart) / TetraSize;
      return CutShort(fault, size, tetrasStart + TetraSize * j, TetraSize, TetraRecord(block, j),
                      Format("K = %u at byte %llu frames this cell block to byte %llu, the file has %llu", k,
                             Ull(at + 48), Ull(blockEnd), Ull(size)));
    }
    if (block >= NoBlock) {
      error = "more cell blocks than the check can number";
      return InspectStatus::Unreadable;
    }
    const auto blockNumber = static_cast<std::uint32_t>(block);

    for (std::uint64_t j = 0; j < k; ++j) {
      const std::uint64_t start = tetrasStart + TetraSize * j;
      if (!ReadBytes(stream, record, TetraSize)) return InspectStatus::Unreadable;
      std::uint32_t corners[4];
      std::memcpy(corners, record, sizeof corners);
      bool inside[4];
      bool anyInside = false;
      for (int c = 0; c < 4; ++c) {
        if (corners[c] >= n) {
          fault.Offset = start + 4 * c;
          fault.Record = TetraRecord(block, j);
          fault.Reason = Format("point index %u of corner %d is not below the point count N = %u", corners[c], c, n);
          return InspectStatus::Violation;
        }
        const double* p = &positions[3 * std::size_t{corners[c]}];
        inside[c] = box[0] < p[0] && p[0] < box[1] && box[2] < p[1] && p[1] < box[3] && box[4] < p[2] &&
                    p[2] < box[5];
        anyInside = anyInside || inside[c];
      }
      if (!anyInside) {
        fault.Offset = start;
        fault.Record = TetraRecord(block, j);
        fault.Reason = "no corner lies strictly inside the block's box x (" + FormatDouble(box[0]) + ", " +
                       FormatDouble(box[1]) + ") y (" + FormatDouble(box[2]) + ", " + FormatDouble(box[3]) +
                       ") z (" + FormatDouble(box[4]) + ", " + FormatDouble(box[5]) + ")";
        return InspectStatus::Violation;
      }
      // Two boxes of cell blocks are either apart or equal (a box too small
      // to split is written as several blocks with the same bounds), and a
      // tetrahedron is listed once in every box that holds one of its corners.
      // So a corner outside this box that an earlier block claimed means an
      // earlier listing of the same tetrahedron, one per distinct claimant.
      std::uint32_t earlier[4];
      int earlierCount = 0;
      for (int c = 0; c < 4; ++c) {
        std::uint32_t& owner = blockOfPoint[corners[c]];
        if (inside[c]) {
          owner = blockNumber;
        } else if (owner != NoBlock) {
          bool seen = false;
          for (int e = 0; e < earlierCount; ++e) seen = seen || earlier[e] == owner;
          if (!seen) earlier[earlierCount++] = owner;
        }
      }
      if (earlierCount > 0) ++summary.ExtraListings;
      if (earlierCount == 1) ++summary.RepeatedTetras;
    }
    summary.BlockSizes.push_back(k);
    summary.TetraRecords += k;
    at = blockEnd;
  }
  return InspectStatus::Passed;
}
