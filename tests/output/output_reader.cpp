/*
 * Decodes the two file layouts from bytes already in memory: surface files with their triangles,
 * and volume files with their cell blocks. Each parser checks that the fixed part is there, copies
 * the 148 header bytes and walks a Cursor on from the counts. The counts are compared with the
 * bytes present before the records are read, so a wrong count ends in an error text.
 */
#include "output_reader.h"

#include <bit>
#include <fstream>
#include <iterator>

namespace {

// Refers to the caller's bytes without copying them. Short stays set after the first failed read
// and later reads give zero, so a caller can decode many fields and test it once at the end.
struct Cursor {
  const Bytes& Data;
  std::size_t At = 0;
  bool Short = false;

  // At moves only after this check has passed, so the subtraction cannot wrap below zero.
  bool Has(std::size_t n) const { return !Short && Data.size() - At >= n; }

  std::uint32_t U32() {
    if (!Has(4)) {
      Short = true;
      return 0;
    }
    std::uint32_t v = 0;
    // Starts from the highest byte, so the bytes 01 02 00 00 give 513 on a host of either byte
    // order.
    for (int i = 3; i >= 0; --i) v = v << 8 | Data[At + static_cast<std::size_t>(i)];
    At += 4;
    return v;
  }

  double F64() {
    if (!Has(8)) {
      Short = true;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | Data[At + static_cast<std::size_t>(i)];
    At += 8;
    return std::bit_cast<double>(v);
  }

  PointRecord Point() {
    PointRecord p;
    for (double& field : p) field = F64();
    return p;
  }
};

}  // namespace

Bytes ReadWholeFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  if (ok != nullptr) *ok = static_cast<bool>(in);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ParseHeader(const Bytes& bytes, char magic[4], PointRecord& minimum, PointRecord& maximum) {
  if (bytes.size() < 148) return false;
  for (int i = 0; i < 4; ++i) magic[i] = static_cast<char>(bytes[static_cast<std::size_t>(i)]);
  Cursor c{bytes, 4};
  minimum = c.Point();
  maximum = c.Point();
  return !c.Short;
}

bool ParseSurface(const Bytes& bytes, SurfaceContent& content, std::string& error) {
  if (bytes.size() < 156) {
    error = "shorter than header and counts: " + std::to_string(bytes.size());
    return false;
  }
  content.Header.assign(bytes.begin(), bytes.begin() + 148);
  Cursor c{bytes, 148};
  content.VertexCount = c.U32();
  content.TriangleCount = c.U32();
  // With 4 vertices and 2 triangles this is 156 + 288 + 72 = 516 bytes.
  std::size_t expected = 156 + 72 * std::size_t{content.VertexCount} + 36 * std::size_t{content.TriangleCount};
  if (bytes.size() != expected) {
    error = "length " + std::to_string(bytes.size()) + ", counts say " + std::to_string(expected);
    return false;
  }
  content.Points.clear();
  content.Triangles.clear();
  for (std::uint32_t k = 0; k < content.VertexCount; ++k) content.Points.push_back(c.Point());
  for (std::uint32_t k = 0; k < content.TriangleCount; ++k) {
    SurfaceTriangleRecord t;
    for (std::uint32_t& corner : t.Corners) corner = c.U32();
    // Taken before F64 moves the cursor past the same 24 bytes.
    t.NormalBytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(c.At),
                         bytes.begin() + static_cast<std::ptrdiff_t>(c.At + 24));
    for (double& n : t.Normal) n = c.F64();
    content.Triangles.push_back(t);
  }
  return !c.Short;
}

bool ParseVolume(const Bytes& bytes, VolumeContent& content, std::string& error) {
  if (bytes.size() < 152) {
    error = "shorter than header and count: " + std::to_string(bytes.size());
    return false;
  }
  content.Header.assign(bytes.begin(), bytes.begin() + 148);
  Cursor c{bytes, 148};
  content.PointCount = c.U32();
  // Dividing the remaining bytes avoids a product that could overflow.
  if ((bytes.size() - 152) / 72 < content.PointCount) {
    error = "point count runs past the end";
    return false;
  }
  content.Points.clear();
  content.Blocks.clear();
  for (std::uint32_t k = 0; k < content.PointCount; ++k) content.Points.push_back(c.Point());
  // Blocks run to the end of the file, each framed by its own count.
  while (c.At < bytes.size()) {
    // Six bounds of 8 bytes and a 4-byte count make 52.
    if (bytes.size() - c.At < 52) {
      error = "partial block header at " + std::to_string(c.At);
      return false;
    }
    CellBlockContent block;
    for (double& b : block.Bounds) b = c.F64();
    std::uint32_t count = c.U32();
    // Must come before the resize, which allocates 16 bytes for each tetrahedron counted.
    if ((bytes.size() - c.At) / 16 < count) {
      error = "block count runs past the end at " + std::to_string(c.At);
      return false;
    }
    block.Tetras.resize(count);
    for (auto& tet : block.Tetras) {
      for (std::uint32_t& pid : tet) pid = c.U32();
    }
    content.Blocks.push_back(std::move(block));
  }
  return !c.Short;
}
