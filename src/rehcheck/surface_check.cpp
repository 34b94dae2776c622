// The surface file after its header:
//
//   148  V (uint32) | 152  T (uint32) | 156  V vertex records (72 bytes each)
//   156 + 72V  T triangle records: three uint32 local indices, three double normal (36 bytes)
#include <cstring>
#include <new>
#include <vector>

#include "rehcheck/check_helpers.h"
#include "rehcheck/rehcheck.h"
#include "rehcheck/reh_layout.h"
#include "rehcheck/triangle_normal.h"

namespace {

// Records are numbered from 0, so "triangle record 4" is the fifth.
std::string Record(const char* kind, std::uint64_t index) {
  return Format("%s %llu", kind, Ull(index));
}

// V and T, once they frame the file exactly.
struct SurfaceFraming {
  std::uint32_t V = 0;
  std::uint32_t T = 0;
  std::uint64_t TrianglesStart = 0;
};

// The two counts: V at most 3 x T, and the records they frame ending exactly
// where the file ends.
InspectStatus CheckSurfaceCounts(ByteStream& stream, SurfaceSummary& summary, SurfaceFraming& framing,
                                 InspectFault& fault) {
  const std::uint64_t size = stream.Size;
  // Settled from the size before reading, so a file too short for its counts is reported as a
  // fault of the file and not as a failed read.
  if (size < RehSurfaceVerticesStart) {
    return CutShort(fault, size, RehHeaderSize, 2 * RehCountSize, "vertex and triangle counts", "");
  }
  unsigned char counts[2 * RehCountSize];
  if (!ReadBytes(stream, counts, sizeof counts)) return InspectStatus::Unreadable;
  const std::uint32_t v = LoadU32(counts);
  const std::uint32_t t = LoadU32(counts + RehCountSize);
  // Stored before the counts are judged, so the summary shows them even when they turn out to be
  // wrong.
  summary.VertexCount = v;
  summary.TriangleCount = t;

  // T triangles have 3 x T corners, and each vertex record must be used by one of them, so T = 2
  // allows at most 6 vertices. The product is taken in 64 bits because 3 x T can exceed 32.
  if (v > std::uint64_t{3} * t) {
    fault.Offset = RehHeaderSize;
    fault.Record = "vertex count";
    fault.Reason = Format("V = %u is more than 3 x T = %llu", v,
                          Ull(std::uint64_t{3} * t));
    return InspectStatus::Violation;
  }

  // For V = 4 and T = 2 the triangles start at 156 + 288 = 444 and the file must end at 444 + 72 =
  // 516.
  const std::uint64_t trianglesStart = RehSurfaceVerticesStart + RehVertexRecordSize * v;
  const std::uint64_t end = trianglesStart + RehTriangleRecordSize * t;
  const std::string frame = Format("V = %u and T = %u frame %llu bytes, the file has %llu", v, t,
                                   Ull(end), Ull(size));
  if (size < trianglesStart) {
    // The division gives the first record that is not whole. With V = 4 and a size of 400, (400 -
    // 156) / 72 is 3, so vertex record 3, starting at byte 372, is the one cut short.
    const std::uint64_t k = (size - RehSurfaceVerticesStart) / RehVertexRecordSize;
    return CutShort(fault, size, RehSurfaceVerticesStart + RehVertexRecordSize * k, RehVertexRecordSize,
                    Record("vertex record", k), frame);
  }
  if (size < end) {
    const std::uint64_t j = (size - trianglesStart) / RehTriangleRecordSize;
    return CutShort(fault, size, trianglesStart + RehTriangleRecordSize * j, RehTriangleRecordSize,
                    Record("triangle record", j), frame);
  }
  if (size > end) {
    fault.Offset = end;
    fault.Record = "end of the triangle records";
    fault.Reason = Format("%llu bytes follow the last record (%s)", Ull(size - end),
                          frame.c_str());
    return InspectStatus::Violation;
  }
  framing = {v, t, trianglesStart};
  return InspectStatus::Passed;
}

// Every vertex record's magnitude is that of its momentum; keeps the positions
// for the normals.
InspectStatus CheckSurfaceVertexRecords(ByteStream& stream, std::uint32_t v, std::vector<double>& positions,
                                        InspectFault& fault) {
  unsigned char record[RehVertexRecordSize];
  // Reads straight on from the counts without seeking, so the stream must stand at byte 156.
  // positions must already have room for 3 x v values.
  for (std::uint64_t k = 0; k < v; ++k) {
    if (!ReadBytes(stream, record, RehVertexRecordSize)) return InspectStatus::Unreadable;
    if (!MagnitudeMatches(record)) {
      return MagnitudeFault(fault, RehSurfaceVerticesStart + RehVertexRecordSize * k, k, record);
    }
    // The position is the first 24 bytes of the record; vertex k takes elements 3k to 3k + 2.
    std::memcpy(&positions[3 * k], record, RehVectorSize);
  }
  return InspectStatus::Passed;
}

// With first-appearance numbering the indices seen so far are exactly
// 0 .. nextNew - 1, so each corner is either one of them or nextNew itself.
InspectStatus CheckTriangleCorners(const unsigned char* record, std::uint64_t start, std::uint64_t j,
                                   std::uint32_t v, std::uint64_t& nextNew, InspectFault& fault) {
  for (int corner = 0; corner < 3; ++corner) {
    const std::uint32_t index = LoadU32(record + RehCornerSize * corner);
    // Triangles (0, 1, 2) and (2, 1, 3) take nextNew from 0 to 3 and then to 4; a 5 as the next
    // corner would skip 4 and is a fault. An index that breaks both rules is reported as out of
    // range.
    if (index < v && index <= nextNew) {
      if (index == nextNew) ++nextNew;
      continue;
    }
    fault.Offset = start + RehCornerSize * corner;
    fault.Record = Record("triangle record", j);
    fault.Reason = index >= v ? Format("local index %u of corner %d is not below the vertex count V = %u", index,
                                       corner, v)
                              : Format("local index %u of corner %d appears before local index %llu: the vertex "
                                       "records are not in first-appearance order",
                                       index, corner, Ull(nextNew));
    return InspectStatus::Violation;
  }
  return InspectStatus::Passed;
}

// Every triangle record: its corners, then its normal against theirs.
InspectStatus CheckTriangleRecords(ByteStream& stream, const SurfaceFraming& framing,
                                   const std::vector<double>& positions, SurfaceSummary& summary,
                                   std::uint64_t& nextNew, InspectFault& fault) {
  unsigned char record[RehTriangleRecordSize];
  for (std::uint64_t j = 0; j < framing.T; ++j) {
    const std::uint64_t start = framing.TrianglesStart + RehTriangleRecordSize * j;
    if (!ReadBytes(stream, record, RehTriangleRecordSize)) return InspectStatus::Unreadable;
    // Must come before the normal: it is what keeps the three indices below V, and they are used
    // unchecked to index positions just after.
    const InspectStatus status = CheckTriangleCorners(record, start, j, framing.V, nextNew, fault);
    if (status != InspectStatus::Passed) return status;
    double expected[3];
    CornerNormal(&positions[3 * std::size_t{LoadU32(record)}],
                 &positions[3 * std::size_t{LoadU32(record + RehCornerSize)}],
                 &positions[3 * std::size_t{LoadU32(record + 2 * RehCornerSize)}], expected);
    const unsigned char* normal = record + RehNormalOffset;
    // The reason for a mismatch is written by NormalFits straight into the fault; only the place
    // is filled in here.
    if (!NormalFits(normal, expected, fault.Reason)) {
      fault.Offset = start + RehNormalOffset;
      fault.Record = Record("triangle record", j);
      return InspectStatus::Violation;
    }
    if (AllZeroBytes(normal, RehVectorSize)) ++summary.ZeroNormals;
  }
  return InspectStatus::Passed;
}

}  // namespace

// Gives a plain yes or no without a fault: a failed seek or read also counts as not framing the
// file. The size is tested first so that the counts are known to be there.
bool SurfaceFramesExactly(ByteStream& stream) {
  unsigned char counts[2 * RehCountSize];
  if (stream.Size < RehSurfaceVerticesStart || !SeekByteStream(stream, RehHeaderSize) ||
      !ReadBytes(stream, counts, sizeof counts)) {
    return false;
  }
  // Both counts are below 2^32, so the sum cannot overflow 64 bits.
  return stream.Size ==
         RehSurfaceVerticesStart + RehVertexRecordSize * LoadU32(counts) + RehTriangleRecordSize * LoadU32(counts + RehCountSize);
}

// The steps follow the file's order, as each one reads on from where the last stopped. The counts
// come first because they size the array, the vertices next because the normals need their
// positions. A file with V = 0 and T = 0, 156 bytes long, passes with both loops empty.
InspectStatus CheckSurfaceBody(ByteStream& stream, SurfaceSummary& summary, InspectFault& fault,
                               std::string& error) {
  SurfaceFraming framing;
  InspectStatus status = CheckSurfaceCounts(stream, summary, framing, fault);
  if (status != InspectStatus::Passed) return status;

  // The normals are checked against their corners: 24 bytes a vertex.
  std::vector<double> positions;
  try {
    // The counts have been matched with the file's size by now, so this takes at most a third of
    // that size (24 of every 72 bytes). A V that the file does not back up never gets here.
    positions.resize(std::size_t{3} * framing.V);
  } catch (const std::bad_alloc&) {
    error = Format("not enough memory to hold the positions of %u vertices", framing.V);
    return InspectStatus::Unreadable;
  }
  status = CheckSurfaceVertexRecords(stream, framing.V, positions, fault);
  if (status != InspectStatus::Passed) return status;

  // Carried through all triangle records, because the numbering runs over the whole file and does
  // not start again with each triangle.
  std::uint64_t nextNew = 0;
  status = CheckTriangleRecords(stream, framing, positions, summary, nextNew, fault);
  if (status != InspectStatus::Passed) return status;
  // First-appearance order leaves no gap, so an unused record is the next new one.
  if (nextNew == framing.V) return InspectStatus::Passed;
  // If V = 5 but the triangles reach only index 3, nextNew is 4 and the fault names vertex record
  // 4 at byte 156 + 288 = 444. Records after it are unused too, but only the first is reported.
  fault.Offset = RehSurfaceVerticesStart + RehVertexRecordSize * nextNew;
  fault.Record = Record("vertex record", nextNew);
  fault.Reason = Format("no triangle uses local index %llu, although V = %u", Ull(nextNew),
                        framing.V);
  return InspectStatus::Violation;
}
