/*
 * Builds the meshes, points and ranges that the output tests hand to the writers, and checks or
 * settles what comes back. Expected ranges and file headers meet in one record form, so a header
 * check compares whole records. A finished phase is either discarded or committed here, and its
 * result comes back as one string that is empty on success.
 */
#include "output_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "geometry/vector_helpers.h"
#include "commit/output_commit.h"

Vertex TestPoint(double x, double y, double z, double i) {
  // The thousands tell the fields apart and i tells the points apart: i = 4 gives density 1004 and
  // momentum magnitude 6004.
  return Vertex{x, y, z, 1000 + i, 2000 + i, 3000 + i, 4000 + i, 5000 + i, 6000 + i};
}

Mesh MakeMesh(const std::vector<Vertex>& points, const std::vector<Triangle>& triangles,
              const std::vector<Tetrahedra>& tetras, std::uint32_t maxSurfaceId) {
  Mesh mesh;
  mesh.PointCount = static_cast<std::uint32_t>(points.size());
  mesh.TriangleCount = static_cast<std::uint32_t>(triangles.size());
  mesh.TetraCount = static_cast<std::uint32_t>(tetras.size());
  // The mesh owns copies, so the caller's vectors may go away afterwards. Indices are not checked
  // against the point count.
  mesh.Vertices = std::make_unique<Vertex[]>(points.size());
  std::copy(points.begin(), points.end(), mesh.Vertices.get());
  mesh.Triangles = std::make_unique<Triangle[]>(triangles.size());
  std::copy(triangles.begin(), triangles.end(), mesh.Triangles.get());
  mesh.Tetras = std::make_unique<Tetrahedra[]>(tetras.size());
  std::copy(tetras.begin(), tetras.end(), mesh.Tetras.get());
  mesh.MaxSurfaceId = maxSurfaceId;
  return mesh;
}

FieldRanges DistinctRanges() {
  FieldRanges ranges;
  ranges.Minimum = Vertex{-1.5, -2.5, -3.5, 0.1, 0.2, -0.3, -0.4, -0.5, 0.0};
  ranges.Maximum = Vertex{1.25, 2.25, 3.25, 1.1, 9.2, 0.3, 0.4, 0.5, 0.75};
  // The centres come from the X and Z bounds above, so a changed bound must be changed here too.
  ranges.CentreX = Midpoint(-1.5, 1.25);
  ranges.CentreZ = Midpoint(-3.5, 3.25);
  return ranges;
}

FieldRanges RangesOf(const std::vector<Vertex>& points) {
  // Only positions and centres are replaced below; the flow fields keep these fixed bounds.
  FieldRanges ranges = DistinctRanges();
  // NaN means no value yet. X values NaN, 2, -1 give lo 2, then -1, while hi stays 2; without
  // points the bounds stay NaN.
  double lo[3] = {NAN, NAN, NAN};
  double hi[3] = {NAN, NAN, NAN};
  for (const Vertex& v : points) {
    const double xyz[3] = {v.X, v.Y, v.Z};
    for (int a = 0; a < 3; ++a) {
      if (std::isnan(xyz[a])) continue;
      if (std::isnan(lo[a]) || xyz[a] < lo[a]) lo[a] = xyz[a];
      if (std::isnan(hi[a]) || xyz[a] > hi[a]) hi[a] = xyz[a];
    }
  }
  ranges.Minimum.X = lo[0];
  ranges.Minimum.Y = lo[1];
  ranges.Minimum.Z = lo[2];
  ranges.Maximum.X = hi[0];
  ranges.Maximum.Y = hi[1];
  ranges.Maximum.Z = hi[2];
  ranges.CentreX = Midpoint(lo[0], hi[0]);
  ranges.CentreZ = Midpoint(lo[2], hi[2]);
  return ranges;
}

PointRecord AsRecord(const Vertex& v) {
  return {v.X, v.Y, v.Z, v.Density, v.Energy, v.XMomentum, v.YMomentum, v.ZMomentum,
          v.MomentumMagnitude};
}

testing::AssertionResult StartsWithHeaderOf(const Bytes& bytes, const FieldRanges& ranges) {
  char magic[4];
  PointRecord minimum;
  PointRecord maximum;
  if (!ReadHeader(bytes, magic, minimum, maximum)) return testing::AssertionFailure() << "no whole header";
  // The magic has no terminator, so its length is passed explicitly.
  if (std::string(magic, 4) != "SREH") return testing::AssertionFailure() << "magic " << std::string(magic, 4);
  if (!(minimum == AsRecord(ranges.Minimum))) return testing::AssertionFailure() << "another minimum record";
  if (!(maximum == AsRecord(ranges.Maximum))) return testing::AssertionFailure() << "another maximum record";
  return testing::AssertionSuccess();
}

std::string SettleOutputs(OutputSet& outputs, const OutputOutcome& phase) {
  if (phase.Failed()) {
    DiscardOutputSet(outputs);
    return phase.Message;
  }
  return CommitInPlace(outputs);
}

Progress CollectLines(std::string& lines) {
  // Holds a reference, so the string must outlive the returned callback.
  return [&lines](const char* line) { lines += line; };
}

std::string CommitInPlace(OutputSet& outputs) {
  const auto ignore = [](const char*) {};
  // An empty set has no first entry to take a directory from.
  if (outputs.Entries.empty()) return CommitOutputSet(outputs, ".", INT32_MAX, ignore).Message;
  const std::string& name = outputs.Entries.front().FinalName;
  // The first file's directory stands for the whole set.
  const std::string directory = name.substr(0, name.find_last_of("/\\"));
  return CommitOutputSet(outputs, directory.c_str(), INT32_MAX, ignore).Message;
}

std::string FirstDifference(const Bytes& expected, const Bytes& actual) {
  // The shared length is compared first: {1, 2, 3} against {1, 9} reports byte 1, while {1, 2}
  // against {1, 2, 3} reports lengths.
  std::size_t n = std::min(expected.size(), actual.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (expected[i] != actual[i]) {
      return "first difference at byte " + std::to_string(i) + " of " + std::to_string(expected.size()) +
             " expected / " + std::to_string(actual.size()) + " actual";
    }
  }
  if (expected.size() != actual.size()) {
    return "lengths differ: expected " + std::to_string(expected.size()) + ", actual " +
           std::to_string(actual.size());
  }
  return "";
}
