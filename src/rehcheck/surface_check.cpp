// The surface file after its header:
//
//   148  V (uint32) | 152  T (uint32) | 156  V vertex records (72 bytes each)
//   156 + 72V  T triangle records: three uint32 local indices, three double normal (36 bytes)
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "rehcheck/check_helpers.h"
#include "rehcheck/reh_check.h"

namespace {

constexpr std::uint64_t CountsEnd = 156;
constexpr std::uint64_t VertexSize = 72;
constexpr std::uint64_t TriangleSize = 36;

// A normal is divided by its length rounded to single precision, so its own
// length is one within about one float rounding (2^-24); allow a few of them.
constexpr double NormalTolerance = 2.0 * FLT_EPSILON;

std::string Record(const char* kind, std::uint64_t index) {
  return Format("%s %llu", kind, static_cast<unsigned long long>(index));
}

bool AllZeroBytes(const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

std::string Vector(const double* v) {
  std::string text = "(";
  text += FormatDouble(v[0]) + ", " + FormatDouble(v[1]) + ", " + FormatDouble(v[2]) + ")";
  return text;
}

// The normal that the converter gives the corners p0, p1, p2, worked out
// here on its own: (p0 - p1) x (p2 - p1), divided by its length rounded to
// single precision, or +0.0 three times when that length is zero. Seen from
// the side it points to, the corners run clockwise.
void CornerNormal(const double* p0, const double* p1, const double* p2, double* out) {
  const double u[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
  const double w[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  out[0] = u[1] * w[2] - u[2] * w[1];
  out[1] = u[2] * w[0] - u[0] * w[2];
  out[2] = u[0] * w[1] - u[1] * w[0];
  const float length = static_cast<float>(std::sqrt(std::fabs((out[0] * out[0] + out[1] * out[1]) + out[2] * out[2])));
  for (int c = 0; c < 3; ++c) out[c] = length == 0.0f ? 0.0 : out[c] / static_cast<double>(length);
}

bool SameVector(const double* a, const double* b) {
  for (int c = 0; c < 3; ++c) {
    if (!(a[c] == b[c] && std::signbit(a[c]) == std::signbit(b[c])) && !(std::isnan(a[c]) && std::isnan(b[c]))) {
      return false;
    }
  }
  return true;
}

// A written normal has length one to single precision, or is 24 zero bytes,
// and is the normal of its corners. Extreme corners give what the converter
// computes for them and nothing else: NaN where a coordinate is NaN, signed
// zeros where the length overflows single precision.
bool NormalFits(const unsigned char* bytes, const double* expected, std::string& reason) {
  double normal[3];
  std::memcpy(normal, bytes, sizeof normal);
  if (SameVector(normal, expected)) return true;
  const double length = std::sqrt((normal[0] * normal[0] + normal[1] * normal[1]) + normal[2] * normal[2]);
  if (!AllZeroBytes(bytes, 24) && !(std::fabs(length - 1.0) <= NormalTolerance)) {
    reason = "normal " + Vector(normal) + " has length " + FormatDouble(length) +
             ": neither one to single precision nor 24 zero bytes";
    return false;
  }
  // Within the rounding of the length, a normal is taken as its corners'.
  bool close = true;
  for (int c = 0; c < 3; ++c) close = close && std::fabs(normal[c] - expected[c]) <= NormalTolerance;
  if (close) return true;
  reason = "normal " + Vector(normal) + " is not the normal " + Vector(expected) +
           " of its corners (seen from where it points, corners 0, 1, 2 run clockwise)";
  return false;
}

}  // namespace

bool SurfaceFramesExactly(ByteStream& stream) {
  unsigned char counts[8];
  if (stream.Size < CountsEnd || !SeekByteStream(stream, FileHeaderSize) || !ReadBytes(stream, counts, 8)) {
    return false;
  }
  // Both counts are below 2^32, so the sum cannot overflow 64 bits.
  return stream.Size == CountsEnd + VertexSize * LoadU32(counts) + TriangleSize * LoadU32(counts + 4);
}

InspectStatus CheckSurfaceBody(ByteStream& stream, SurfaceSummary& summary, InspectFault& fault,
                               std::string& error) {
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

  // The normals are checked against their corners: 24 bytes a vertex.
  std::vector<double> positions;
  try {
    positions.resize(std::size_t{3} * v);
  } catch (const std::bad_alloc&) {
    error = Format("not enough memory to hold the positions of %u vertices", v);
    return InspectStatus::Unreadable;
  }
  unsigned char record[VertexSize];
  for (std::uint64_t k = 0; k < v; ++k) {
    if (!ReadBytes(stream, record, VertexSize)) return InspectStatus::Unreadable;
    if (!MagnitudeMatches(record)) return MagnitudeFault(fault, CountsEnd + VertexSize * k, k, record);
    std::memcpy(&positions[3 * k], record, 24);
  }

  // With first-appearance numbering the indices seen so far are exactly
  // 0 .. nextNew - 1, so each corner is either one of them or nextNew itself.
  std::uint64_t nextNew = 0;
  for (std::uint64_t j = 0; j < t; ++j) {
    const std::uint64_t start = trianglesStart + TriangleSize * j;
    if (!ReadBytes(stream, record, TriangleSize)) return InspectStatus::Unreadable;
    for (int corner = 0; corner < 3; ++corner) {
      const std::uint32_t index = LoadU32(record + 4 * corner);
      if (index >= v) {
        fault.Offset = start + 4 * corner;
        fault.Record = Record("triangle record", j);
        fault.Reason = Format("local index %u of corner %d is not below the vertex count V = %u", index,
                              corner, v);
        return InspectStatus::Violation;
      }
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
    double expected[3];
    CornerNormal(&positions[3 * std::size_t{LoadU32(record)}], &positions[3 * std::size_t{LoadU32(record + 4)}],
                 &positions[3 * std::size_t{LoadU32(record + 8)}], expected);
    if (!NormalFits(record + 12, expected, fault.Reason)) {
      fault.Offset = start + 12;
      fault.Record = Record("triangle record", j);
      return InspectStatus::Violation;
    }
    if (AllZeroBytes(record + 12, 24)) ++summary.ZeroNormals;
  }
  if (nextNew < v) {
    fault.Offset = CountsEnd + VertexSize * nextNew;
    fault.Record = Record("vertex record", nextNew);
    fault.Reason = Format("no triangle uses local index %llu, although V = %u",
                          static_cast<unsigned long long>(nextNew), v);
    return InspectStatus::Violation;
  }
  return InspectStatus::Passed;
}
