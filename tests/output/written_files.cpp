/*
 * Reads written files back into the content structs that the tests compare. Both file readers go
 * through OpenFramed, which has the counts checked against the file size and leaves the stream
 * just after them. The records then follow in file order, so each must be read in full before the
 * next. ReadHeader works on bytes already in memory.
 */
#include "written_files.h"

#include <fstream>
#include <iterator>

#include "rehcheck/byte_stream.h"
#include "rehcheck/check_helpers.h"
#include "rehcheck/rehcheck.h"
#include "rehcheck/reh_layout.h"

namespace {

// The caller must supply a whole record of nine fields; field 3, for example, starts at 3 *
// RehFieldSize.
PointRecord LoadPoint(const unsigned char* record) {
  PointRecord point;
  for (std::size_t field = 0; field < point.size(); ++field) point[field] = LoadDouble(record + RehFieldSize * field);
  return point;
}

// Opens path, checks that frames accepts it, and reads its header and the
// count (or two) that follow.
bool OpenFramed(const std::string& path, bool (*frames)(ByteStream&), ByteStream& stream, Bytes& header,
                unsigned char* counts, std::size_t countBytes, std::string& error) {
  if (!OpenByteStream(stream, path, error)) return false;
  if (!frames(stream)) {
    error = "the counts do not frame the file's " + std::to_string(stream.Size) + " bytes";
    return false;
  }
  header.resize(RehHeaderSize);
  // The framing check has used the same stream, so reading goes back to the start. The header must
  // be read before the counts, because each read goes on where the last one ended.
  if (!SeekByteStream(stream, 0) || !ReadBytes(stream, header.data(), header.size()) ||
      !ReadBytes(stream, counts, countBytes)) {
    error = "read failed";
    return false;
  }
  return true;
}

// Starts at the stream's current position, which has to be the first point record, and leaves it
// just after the last.
bool ReadPoints(ByteStream& stream, std::uint32_t count, std::vector<PointRecord>& points) {
  points.clear();
  unsigned char record[RehVertexRecordSize];
  for (std::uint32_t k = 0; k < count; ++k) {
    if (!ReadBytes(stream, record, sizeof record)) return false;
    points.push_back(LoadPoint(record));
  }
  return true;
}

}  // namespace

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ReadHeader(const Bytes& bytes, char magic[4], PointRecord& minimum, PointRecord& maximum) {
  if (bytes.size() < RehHeaderSize) return false;
  for (std::size_t i = 0; i < sizeof RehMagic; ++i) magic[i] = static_cast<char>(bytes[i]);
  minimum = LoadPoint(bytes.data() + RehMinimumRecordStart);
  maximum = LoadPoint(bytes.data() + RehMaximumRecordStart);
  return true;
}

bool ReadSurfaceFile(const std::string& path, SurfaceContent& content, std::string& error) {
  ByteStream stream;
  unsigned char counts[2 * RehCountSize];
  if (!OpenFramed(path, SurfaceFramesExactly, stream, content.Header, counts, sizeof counts, error)) return false;
  content.VertexCount = LoadU32(counts);
  content.TriangleCount = LoadU32(counts + RehCountSize);
  // Set in advance so that each early return below carries a reason; it is cleared once everything
  // has been read.
  error = "read failed";
  if (!ReadPoints(stream, content.VertexCount, content.Points)) return false;
  content.Triangles.clear();
  unsigned char record[RehTriangleRecordSize];
  for (std::uint32_t k = 0; k < content.TriangleCount; ++k) {
    if (!ReadBytes(stream, record, sizeof record)) return false;
    SurfaceTriangleRecord triangle;
    for (std::size_t c = 0; c < 3; ++c) triangle.Corners[c] = LoadU32(record + RehCornerSize * c);
    for (std::size_t i = 0; i < 3; ++i) triangle.Normal[i] = LoadDouble(record + RehNormalOffset + RehFieldSize * i);
    // Kept beside the decoded values because tests compare normals to the bit.
    triangle.NormalBytes.assign(record + RehNormalOffset, record + RehNormalOffset + RehVectorSize);
    content.Triangles.push_back(triangle);
  }
  error.clear();
  return true;
}

bool ReadVolumeFile(const std::string& path, VolumeContent& content, std::string& error) {
  ByteStream stream;
  unsigned char count[RehCountSize];
  if (!OpenFramed(path, VolumeFramesExactly, stream, content.Header, count, sizeof count, error)) return false;
  content.PointCount = LoadU32(count);
  error = "read failed";
  if (!ReadPoints(stream, content.PointCount, content.Points)) return false;
  content.Blocks.clear();
  // Blocks run to the end of the file, each framed by its own count.
  unsigned char head[RehBlockHeadSize];
  unsigned char record[RehTetraRecordSize];
  // Depends on the reads moving Offset forward; a file that ends after its points gives no blocks.
  while (stream.Offset < stream.Size) {
    if (!ReadBytes(stream, head, sizeof head)) return false;
    CellBlockContent block;
    for (std::size_t i = 0; i < 6; ++i) block.Bounds[i] = LoadDouble(head + RehFieldSize * i);
    // The size comes straight from the file. It relies on VolumeFramesExactly having accepted the
    // counts before any block is read.
    block.Tetras.resize(LoadU32(head + RehBlockCountOffset));
    for (auto& tetra : block.Tetras) {
      if (!ReadBytes(stream, record, sizeof record)) return false;
      for (std::size_t c = 0; c < 4; ++c) tetra[c] = LoadU32(record + RehCornerSize * c);
    }
    content.Blocks.push_back(std::move(block));
  }
  error.clear();
  return true;
}
