// Hand-made output files for the inspection tests, laid out byte by byte here
// rather than by the converter's writers, so the checks are tested against an
// independent reading of the layouts.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>


namespace fixture {

using Bytes = std::vector<unsigned char>;

struct Point {
  double Values[9];  // X Y Z Density Energy XMomentum YMomentum ZMomentum MomentumMagnitude
};

// A point whose magnitude is its momentum's length, as the converter computes it.
inline Point MakePoint(double x, double y, double z, double density, double energy, double mx, double my,
                       double mz) {
  return {{x, y, z, density, energy, mx, my, mz, std::sqrt((mx * mx + my * my) + mz * mz)}};
}

struct SurfaceTriangle {
  std::uint32_t Corners[3];
  double Normal[3];
};

struct Block {
  double Box[6];  // minX maxX minY maxY minZ maxZ
  std::vector<std::uint32_t> Tetras;  // four corners per tetrahedron
};

inline void PutU32(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

inline void PutDouble(Bytes& bytes, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, 8);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

inline void PutPoint(Bytes& bytes, const Point& point) {
  for (double value : point.Values) PutDouble(bytes, value);
}

inline void SetU32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint32_t GetU32(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

inline void SetDouble(Bytes& bytes, std::size_t at, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, 8);
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<unsigned char>(bits >> (8 * i));
}

// "SREH", then per field the smallest and the largest value over the points
// (the fixtures avoid NaN and ties of signed zeros, where plain min and max
// would differ from the converter's fold).
inline Bytes Header(const std::vector<Point>& points) {
  Point minimum = points.front();
  Point maximum = points.front();
  for (const Point& p : points) {
    for (int f = 0; f < 9; ++f) {
      minimum.Values[f] = std::fmin(minimum.Values[f], p.Values[f]);
      maximum.Values[f] = std::fmax(maximum.Values[f], p.Values[f]);
    }
  }
  Bytes bytes = {'S', 'R', 'E', 'H'};
  PutPoint(bytes, minimum);
  PutPoint(bytes, maximum);
  return bytes;
}

inline Bytes Surface(const Bytes& header, const std::vector<Point>& vertices,
                     const std::vector<SurfaceTriangle>& triangles) {
  Bytes bytes = header;
  PutU32(bytes, static_cast<std::uint32_t>(vertices.size()));
  PutU32(bytes, static_cast<std::uint32_t>(triangles.size()));
  for (const Point& p : vertices) PutPoint(bytes, p);
  for (const SurfaceTriangle& t : triangles) {
    for (std::uint32_t c : t.Corners) PutU32(bytes, c);
    for (double n : t.Normal) PutDouble(bytes, n);
  }
  return bytes;
}

inline Bytes Volume(const Bytes& header, const std::vector<Point>& points, const std::vector<Block>& blocks) {
  Bytes bytes = header;
  PutU32(bytes, static_cast<std::uint32_t>(points.size()));
  for (const Point& p : points) PutPoint(bytes, p);
  for (const Block& b : blocks) {
    for (double bound : b.Box) PutDouble(bytes, bound);
    PutU32(bytes, static_cast<std::uint32_t>(b.Tetras.size() / 4));
    for (std::uint32_t c : b.Tetras) PutU32(bytes, c);
  }
  return bytes;
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace fixture
