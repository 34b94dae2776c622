// The mesh as plain fixed-size records. Vertex and Tetrahedra go to the output
// files exactly as they lie in memory, so their layout is part of the file format.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

static_assert(std::endian::native == std::endian::little,
              "records are written as they lie in memory; the files are little-endian");

// One grid point with its flow values. Energy stands after Density here,
// although the flow file gives it last.
struct Vertex {
  double X;
  double Y;
  double Z;
  double Density;
  double Energy;
  double XMomentum;
  double YMomentum;
  double ZMomentum;
  double MomentumMagnitude;
};
static_assert(sizeof(Vertex) == 72);
static_assert(offsetof(Vertex, X) == 0 && offsetof(Vertex, Y) == 8 && offsetof(Vertex, Z) == 16);
static_assert(offsetof(Vertex, Density) == 24 && offsetof(Vertex, Energy) == 32);
static_assert(offsetof(Vertex, XMomentum) == 40 && offsetof(Vertex, YMomentum) == 48);
static_assert(offsetof(Vertex, ZMomentum) == 56 && offsetof(Vertex, MomentumMagnitude) == 64);

// One boundary triangle: 0-based corners in file order, and its surface id as read.
struct Triangle {
  std::uint32_t Pids[3];
  std::int32_t SurfaceId;
};
static_assert(sizeof(Triangle) == 16);

// One volume cell: four 0-based corners in file order.
struct Tetrahedra {
  std::uint32_t Pids[4];
};
static_assert(sizeof(Tetrahedra) == 16);
static_assert(offsetof(Tetrahedra, Pids) == 0);

// The three arrays and their header counts, created once at their exact size by
// the grid reader and owned by the run until its end.
// Invariant once read: every Pids entry of every record is below PointCount.
struct Mesh {
  std::uint32_t PointCount = 0;
  std::uint32_t TriangleCount = 0;
  std::uint32_t TetraCount = 0;
  std::unique_ptr<Vertex[]> Vertices;
  std::unique_ptr<Triangle[]> Triangles;
  std::unique_ptr<Tetrahedra[]> Tetras;
  // The largest surface id, compared as unsigned: an id of -1 beats every other.
  std::uint32_t MaxSurfaceId = 0;
};
