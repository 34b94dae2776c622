// Hand-made meshes, ranges and a scratch directory for the output tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/records.h"
#include "output_reader.h"
#include "stats/field_ranges.h"

// A fresh directory under the test temporary directory, removed with its
// contents at the end of the test.
struct ScratchDirectory {
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string Path;
  std::string File(const std::string& name) const { return Path + "/" + name; }
  // Names of the regular files and directories in it, sorted.
  std::vector<std::string> Entries() const;
};

// A point whose flow fields are derived from i, so each record is unique.
Vertex TestPoint(double x, double y, double z, double i = 0);

Mesh MakeMesh(const std::vector<Vertex>& points, const std::vector<Triangle>& triangles,
              const std::vector<Tetrahedra>& tetras, std::uint32_t maxSurfaceId = 0);

// Ranges whose nine minima and maxima are all different, for header checks.
FieldRanges DistinctRanges();

// Minimum and maximum of X, Y, Z over the points (a NaN is skipped unless all
// are NaN) and the centre from Midpoint, as the run would hand them over.
FieldRanges RangesOf(const std::vector<Vertex>& points);

PointRecord AsRecord(const Vertex& v);

// Empty when equal; otherwise where and how the two byte strings first differ.
std::string FirstDifference(const Bytes& expected, const Bytes& actual);
