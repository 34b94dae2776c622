// The files the writers made, read back through reh-inspect's library: its
// byte stream, its framing of both layouts and its reading of their fields.
// Shares no code with the writers, and adds no reading of the layouts of its
// own: a file that reh-inspect frames differently fails here too.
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
  Bytes NormalBytes;  // the raw bytes of the normal
};

struct SurfaceContent {
  Bytes Header;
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

// The whole file; empty when it cannot be read.
Bytes ReadFileBytes(const std::string& path);

// Decode a file; when it cannot be read or its counts do not frame it exactly
// returns false and says why in error.
bool ReadSurfaceFile(const std::string& path, SurfaceContent& content, std::string& error);
bool ReadVolumeFile(const std::string& path, VolumeContent& content, std::string& error);

// The header's magic and two records, from the start of a file's bytes; false
// when they are shorter than a header.
bool ReadHeader(const Bytes& bytes, char magic[4], PointRecord& minimum, PointRecord& maximum);
