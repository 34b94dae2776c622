// An independent reader of the two output layouts, for the tests only. It
// decodes every field from little-endian bytes itself and shares no code with
// the writers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using PointRecord = std::array<double, 9>;  // X Y Z Density Energy XMom YMom ZMom Magnitude

struct SurfaceTriangleRecord {
  std::uint32_t Corners[3];
  double Normal[3];
  Bytes NormalBytes;  // the 24 raw bytes of the normal
};

struct SurfaceContent {
  Bytes Header;  // the first 148 bytes
  std::uint32_t VertexCount = 0;
  std::uint32_t TriangleCount = 0;
  std::vector<PointRecord> Points;
  std::vector<SurfaceTriangleRecord> Triangles;
};

struct CellBlockContent {
  double Bounds[6];
  std::vector<std::array<std::uint32_t, 4>> Tetras;
};

struct VolumeContent {
  Bytes Header;
  std::uint32_t PointCount = 0;
  std::vector<PointRecord> Points;
  std::vector<CellBlockContent> Blocks;
};

// Whole file; an empty vector with ok false when it cannot be read.
Bytes ReadWholeFile(const std::string& path, bool* ok = nullptr);

// Decode a file; on a framing fault (short, long, a count running past the
// end) returns false and says why in error.
bool ParseSurface(const Bytes& bytes, SurfaceContent& content, std::string& error);
bool ParseVolume(const Bytes& bytes, VolumeContent& content, std::string& error);

// The header's magic and two records decoded.
bool ParseHeader(const Bytes& bytes, char magic[4], PointRecord& minimum, PointRecord& maximum);
