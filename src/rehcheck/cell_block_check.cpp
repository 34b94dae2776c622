// The block list of a volume file, one cell block record after another:
//
//   minX maxX minY maxY minZ maxZ (doubles) | 48  K (uint32) | 52  K x four uint32 point indices
#include "rehcheck/cell_block_check.h"

#include <cstring>

#include "rehcheck/cell_tiling.h"
#include "rehcheck/check_helpers.h"
#include "rehcheck/reh_layout.h"

namespace {

std::string BlockRecord(std::uint64_t block) { return Format("cell block %llu", Ull(block)); }

std::string TetraRecord(std::uint64_t block, std::uint64_t index) {
  return Format("cell block %llu, tetrahedron record %llu", Ull(block), Ull(index));
}

// The head of one cell block record, once its K frames the block inside the file.
struct BlockHead {
  std::uint64_t Number = 0;
  double Box[6] = {};  // minX maxX minY maxY minZ maxZ
  std::uint32_t Count = 0;
  std::uint64_t TetrasStart = 0;
  std::uint64_t End = 0;
};

// The 52 bytes before the tetrahedron records: all there, K within a block's
// capacity, and the K records within the file.
InspectStatus CheckBlockHead(ByteStream& stream, std::uint64_t at, BlockHead& head, InspectFault& fault) {
  const std::uint64_t size = stream.Size;
  if (size - at < RehBlockHeadSize) {
    return CutShort(fault, size, at, RehBlockHeadSize, BlockRecord(head.Number),
                    "a cell block needs 52 bytes before its tetrahedron records");
  }
  unsigned char bytes[RehBlockHeadSize];
  if (!ReadBytes(stream, bytes, RehBlockHeadSize)) return InspectStatus::Unreadable;
  std::memcpy(head.Box, bytes, sizeof head.Box);
  const std::uint32_t k = LoadU32(bytes + RehBlockCountOffset);
  if (k > RehBlockCapacity) {
    fault.Offset = at + RehBlockCountOffset;
    fault.Record = BlockRecord(head.Number);
    fault.Reason = Format("K = %u tetrahedra is more than a cell block holds (%u)", k, RehBlockCapacity);
    return InspectStatus::Violation;
  }
  head.Count = k;
  head.TetrasStart = at + RehBlockHeadSize;
  head.End = head.TetrasStart + RehTetraRecordSize * k;
  if (size < head.End) {
    const std::uint64_t j = (size - head.TetrasStart) / RehTetraRecordSize;
    return CutShort(fault, size, head.TetrasStart + RehTetraRecordSize * j, RehTetraRecordSize,
                    TetraRecord(head.Number, j),
                    Format("K = %u at byte %llu frames this cell block to byte %llu, the file has %llu", k,
                           Ull(at + RehBlockCountOffset), Ull(head.End), Ull(size)));
  }
  return InspectStatus::Passed;
}

bool StrictlyInside(const double* box, const double* p) {
  return box[0] < p[0] && p[0] < box[1] && box[2] < p[1] && p[1] < box[3] && box[4] < p[2] && p[2] < box[5];
}

// One tetrahedron record: every corner a point of the file, and at least one
// of them strictly inside the block's box. inside says which ones are.
InspectStatus CheckTetraRecord(const std::uint32_t* corners, std::uint64_t j, const BlockHead& head,
                               const PointTable& points, bool* inside, InspectFault& fault) {
  const std::uint64_t start = head.TetrasStart + RehTetraRecordSize * j;
  bool anyInside = false;
  for (int c = 0; c < 4; ++c) {
    if (corners[c] >= points.Count) {
      fault.Offset = start + RehCornerSize * c;
      fault.Record = TetraRecord(head.Number, j);
      fault.Reason = Format("point index %u of corner %d is not below the point count N = %u", corners[c], c,
                            points.Count);
      return InspectStatus::Violation;
    }
    inside[c] = StrictlyInside(head.Box, &points.Positions[3 * std::size_t{corners[c]}]);
    anyInside = anyInside || inside[c];
  }
  if (anyInside) return InspectStatus::Passed;
  fault.Offset = start;
  fault.Record = TetraRecord(head.Number, j);
  fault.Reason = "no corner lies strictly inside the block's box " + FormatBox(head.Box);
  return InspectStatus::Violation;
}

// Two boxes of cell blocks are either apart or equal (a box too small to
// split is written as several blocks with the same bounds), and a tetrahedron
// is listed once in every box that holds one of its corners. So a corner
// outside this box that an earlier block claimed means an earlier listing of
// the same tetrahedron, one per distinct claimant.
void CountEarlierListings(const std::uint32_t* corners, const bool* inside, std::uint32_t block,
                          PointTable& points, VolumeSummary& summary) {
  std::uint32_t earlier[4];
  int earlierCount = 0;
  for (int c = 0; c < 4; ++c) {
    std::uint32_t& owner = points.BlockOfPoint[corners[c]];
    if (inside[c]) {
      owner = block;
      continue;
    }
    if (owner == NoBlock) continue;
    bool seen = false;
    for (int e = 0; e < earlierCount; ++e) seen = seen || earlier[e] == owner;
    if (!seen) earlier[earlierCount++] = owner;
  }
  summary.LaterListings.push_back(earlierCount > 0);
  if (earlierCount > 0) ++summary.ExtraListings;
  if (earlierCount == 1) ++summary.RepeatedTetras;
}

InspectStatus CheckTetraRecords(ByteStream& stream, const BlockHead& head, PointTable& points,
                                VolumeSummary& summary, InspectFault& fault) {
  const auto block = static_cast<std::uint32_t>(head.Number);
  for (std::uint64_t j = 0; j < head.Count; ++j) {
    std::uint32_t corners[4];
    if (!ReadBytes(stream, corners, RehTetraRecordSize)) return InspectStatus::Unreadable;
    bool inside[4];
    const InspectStatus status = CheckTetraRecord(corners, j, head, points, inside, fault);
    if (status != InspectStatus::Passed) return status;
    CountEarlierListings(corners, inside, block, points, summary);
  }
  return InspectStatus::Passed;
}

}  // namespace

InspectStatus CheckCellBlocks(ByteStream& stream, const unsigned char* header, std::uint64_t blocksStart,
                              PointTable& points, VolumeSummary& summary, InspectFault& fault, std::string& error) {
  TilingWalk tiling;
  StartTilingWalk(tiling, header);
  std::uint64_t at = blocksStart;
  std::uint64_t block = 0;
  for (; at < stream.Size; ++block) {
    BlockHead head;
    head.Number = block;
    InspectStatus status = CheckBlockHead(stream, at, head, fault);
    if (status != InspectStatus::Passed) return status;
    // The box before its records: a record is judged against a box that
    // the bisection gives.
    status = CheckBlockBox(tiling, block, at, head.Box, head.Count, fault);
    if (status != InspectStatus::Passed) return status;
    // Block numbers are kept as uint32, with NoBlock for none.
    if (block >= NoBlock) {
      error = "more cell blocks than the check can number";
      return InspectStatus::Unreadable;
    }
    status = CheckTetraRecords(stream, head, points, summary, fault);
    if (status != InspectStatus::Passed) return status;
    summary.BlockSizes.push_back(head.Count);
    summary.TetraRecords += head.Count;
    at = head.End;
  }
  return CheckTilingComplete(tiling, block, stream.Size, fault);
}
