// The surface file after its header:
//
//   148  V (uint32) | 152  T (uint32) | 156  V vertex records (72 bytes each)
//   156 + 72V  T triangle records: three uint32 local indices, three double normal (36 bytes)
#include <cfloat>
#include <cmath>

#include "inspect/check_helpers.h"
#include "inspect/inspect.h"

namespace {

// The two 4-byte counts follow the 148-byte header, so this is also where vertex record 0 starts.
constexpr std::uint64_t CountsEnd = 156;
constexpr std::uint64_t VertexSize = 72;
constexpr std::uint64_t TriangleSize = 36;

// A normal is divided by its length rounded to single precision, so its own
// length is one within about one float rounding (2^-24); allow a few of them.
constexpr double NormalTolerance = 2.0 * FLT_EPSILON;

std::string Record(const char* kind, std::uint64_t index) {
  return Format("%s %llu", kind, static_cast<unsigned long long>(index));
}

// Compares bytes, not values: a negative zero has its sign bit set and does not count as zero
// here.
bool AllZeroBytes(const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

// Seeks to the counts itself and leaves the stream just after them. V = 3 and T = 1 frame 156 +
// 216 + 36 = 408 bytes.
bool SurfaceFramesExactly(ByteStream& stream) {
  unsigned char counts[8];
  if (stream.Size < CountsEnd || !SeekByteStream(stream, FileHeaderSize) || !ReadBytes(stream, counts, 8)) {
    return false;
  }
  // Both counts are below 2^32, so the sum cannot overflow 64 bits.
  return stream.Size == CountsEnd + VertexSize * LoadU32(counts) + TriangleSize * LoadU32(counts + 4);
}

// Works in one forward pass without seeking, so the stream must stand at the end of the file
// header on entry. The counts are checked against each other and against the file size before any
// record is read, and the first fault found ends the check. The summary's counts are set early and
// stay set when a later step fails.
InspectStatus CheckSurfaceBody(ByteStream& stream, SurfaceSummary& summary, InspectFault& fault) {
  const std::uint64_t size = stream.Size;
  if (size < CountsEnd) {
    return CutShort(fault, size, FileHeaderSize, 8, "vertex and triangle counts", "");
  }
  unsigned char counts[8];
  if (!ReadBytes(stream, counts, 8)) return InspectStatus::Unreadable;
  const std::uint32_t v = LoadU32(counts);
  const std::uint32_t t = LoadU32(counts + 4);
  summary.VertexCount = v;
  summary.TriangleCount = t;

  // Each triangle names three corners and every vertex must be used, so V cannot exceed 3T; with T
  // = 0, V must be 0. The product is taken in 64 bits because 3T can pass 2^32.
  if (v > std::uint64_t{3} * t) {
    fault.Offset = FileHeaderSize;
    fault.Record = "vertex count";
    fault.Reason = Format("V = %u is more than 3 x T = %llu", v,
                          static_cast<unsigned long long>(std::uint64_t{3} * t));
    return InspectStatus::Violation;
  }

  const std::uint64_t trianglesStart = CountsEnd + VertexSize * v;
  const std::uint64_t end = trianglesStart + TriangleSize * t;
  const std::string framing = Format("V = %u and T = %u frame %llu bytes, the file has %llu", v, t,
                                     static_cast<unsigned long long>(end),
                                     static_cast<unsigned long long>(size));
  if (size < trianglesStart) {
    // The division gives the first incomplete record. With 250 bytes and V = 3, k = 94 / 72 = 1:
    // record 1 starts at 228 and has only 22 of its 72 bytes.
    const std::uint64_t k = (size - CountsEnd) / VertexSize;
    return CutShort(fault, size, CountsEnd + VertexSize * k, VertexSize, Record("vertex record", k), framing);
  }
  if (size < end) {
    const std::uint64_t j = (size - trianglesStart) / TriangleSize;
    return CutShort(fault, size, trianglesStart + TriangleSize * j, TriangleSize,
                    Record("triangle record", j), framing);
  }
  if (size > end) {
    fault.Offset = end;
    fault.Record = "end of the triangle records";
    fault.Reason = Format("%llu bytes follow the last record (%s)",
                          static_cast<unsigned long long>(size - end), framing.c_str());
    return InspectStatus::Violation;
  }

  // Sized for the larger record, the buffer serves the 36-byte triangle records as well.
  unsigned char record[VertexSize];
  for (std::uint64_t k = 0; k < v; ++k) {
    // The size was checked above, so a failed read here is reported as unreadable, not as a file
    // cut short.
    if (!ReadBytes(stream, record, VertexSize)) return InspectStatus::Unreadable;
    if (!MagnitudeMatches(record)) return MagnitudeFault(fault, CountsEnd + VertexSize * k, k, record);
  }

  // With first-appearance numbering the indices seen so far are exactly
  // 0 .. nextNew - 1, so each corner is either one of them or nextNew itself.
  std::uint64_t nextNew = 0;
  for (std::uint64_t j = 0; j < t; ++j) {
    const std::uint64_t start = trianglesStart + TriangleSize * j;
    if (!ReadBytes(stream, record, TriangleSize)) return InspectStatus::Unreadable;
    for (int corner = 0; corner < 3; ++corner) {
      const std::uint32_t index = LoadU32(record + 4 * corner);
      // Tested before the order of appearance, which also keeps nextNew from ever passing V.
      if (index >= v) {
        fault.Offset = start + 4 * corner;
        fault.Record = Record("triangle record", j);
        fault.Reason = Format("local index %u of corner %d is not below the vertex count V = %u", index,
                              corner, v);
        return InspectStatus::Violation;
      }
      // Triangles (0, 1, 2) and (2, 1, 3) take nextNew from 0 to 4. A file that starts with (0, 2,
      // 1) is refused at corner 1, where 2 appears while 1 is still due.
      if (index == nextNew) {
        ++nextNew;
      } else if (index > nextNew) {
        fault.Offset = start + 4 * corner;
        fault.Record = Record("triangle record", j);
        fault.Reason = Format("local index %u of corner %d appears before local index %llu: the vertex "
                              "records are not in first-appearance order",
                              index, corner, static_cast<unsigned long long>(nextNew));
        return InspectStatus::Violation;
      }
    }
    const unsigned char* normal = record + 12;
    // Normalize writes zeros for a vector of zero length, so such a normal is valid and is only
    // counted.
    if (AllZeroBytes(normal, 24)) {
      ++summary.ZeroNormals;
      continue;
    }
    const double x = LoadDouble(normal);
    const double y = LoadDouble(normal + 8);
    const double z = LoadDouble(normal + 16);
    const double length = std::sqrt((x * x + y * y) + z * z);
    // Written as a negated comparison so that a NaN length fails as well. The tolerance is 2^-22,
    // about 2.4e-7: a length of 1.0000002 passes and 1.0000003 does not.
    if (!(std::fabs(length - 1.0) <= NormalTolerance)) {
      fault.Offset = start + 12;
      fault.Record = Record("triangle record", j);
      fault.Reason = "normal (" + FormatDouble(x) + ", " + FormatDouble(y) + ", " + FormatDouble(z) +
                     ") has length " + FormatDouble(length) +
                     ": neither one to single precision nor 24 zero bytes";
      return InspectStatus::Violation;
    }
  }
  // Here nextNew is the number of distinct vertices used. With V = 5 and only indices 0 to 3 seen,
  // it is 4, and the fault points at record 4, at offset 156 + 288 = 444.
  if (nextNew < v) {
    fault.Offset = CountsEnd + VertexSize * nextNew;
    fault.Record = Record("vertex record", nextNew);
    fault.Reason = Format("no triangle uses local index %llu, although V = %u",
                          static_cast<unsigned long long>(nextNew), v);
    return InspectStatus::Violation;
  }
  return InspectStatus::Passed;
}
