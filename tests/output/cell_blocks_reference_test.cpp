// The volume file against a straightforward reference: every box rescans all
// tetrahedra, stops at its 100,000th member and recurses, lower half first.
// The writer under test filters its parent's list with an explicit stack
// instead; both must give the same bytes and the same lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "geometry/vector_helpers.h"
#include "output/file_names.h"
#include "output/volume_writer.h"
#include "output_fixtures.h"
#include "output_reader.h"

namespace {

constexpr std::size_t ReferenceSplitAt = 100'000;

struct ReferenceOutput {
  Bytes File;
  std::string Printed;
};

void PutU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutF64(Bytes& out, double d) {
  auto v = std::bit_cast<std::uint64_t>(d);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutVertex(Bytes& out, const Vertex& v) {
  for (double d : {v.X, v.Y, v.Z, v.Density, v.Energy, v.XMomentum, v.YMomentum, v.ZMomentum,
                   v.MomentumMagnitude}) {
    PutF64(out, d);
  }
}

// The mesh as the reference reads it: positions packed three doubles a point.
struct ReferenceMesh {
  std::vector<double> Positions;
  const std::vector<Tetrahedra>& Tetras;
};

bool ReferenceInside(const ReferenceMesh& mesh, std::uint32_t pid, const double* b) {
  const double* p = &mesh.Positions[3 * std::size_t{pid}];
  return b[0] < p[0] && p[0] < b[1] && b[2] < p[1] && p[1] < b[3] && b[4] < p[2] && p[2] < b[5];
}

void ReferenceRecord(ReferenceOutput& out, const ReferenceMesh& mesh, const double* b,
                     const std::uint32_t* members, std::size_t count) {
  out.Printed += "Writing a block containing " + std::to_string(count) + " tetras...\n";
  for (int i = 0; i < 6; ++i) PutF64(out.File, b[i]);
  PutU32(out.File, static_cast<std::uint32_t>(count));
  for (std::size_t k = 0; k < count; ++k) {
    for (std::uint32_t pid : mesh.Tetras[members[k]].Pids) PutU32(out.File, pid);
  }
}

// Members of the box in array order, the scan stopping once stopAt are found.
std::vector<std::uint32_t> ReferenceScan(const ReferenceMesh& mesh, const double* b, std::size_t stopAt) {
  std::vector<std::uint32_t> list;
  list.reserve(std::min(stopAt, mesh.Tetras.size()));
  for (std::uint32_t i = 0; i < mesh.Tetras.size() && list.size() < stopAt; ++i) {
    for (std::uint32_t pid : mesh.Tetras[i].Pids) {
      if (ReferenceInside(mesh, pid, b)) {
        list.push_back(i);
        break;
      }
    }
  }
  return list;
}

std::int32_t ReferenceCellBlocks(ReferenceOutput& out, const ReferenceMesh& mesh, const double* b) {
  std::vector<std::uint32_t> list = ReferenceScan(mesh, b, ReferenceSplitAt);
  if (list.size() < ReferenceSplitAt) {
    ReferenceRecord(out, mesh, b, list.data(), list.size());
    return 1;
  }
  list.clear();
  list.shrink_to_fit();
  double dx = b[1] - b[0];
  double dy = b[3] - b[2];
  double dz = b[5] - b[4];
  int axis = (dx >= dy && dx >= dz) ? 0 : (dy > dx && dy >= dz) ? 1 : 2;
  double lo = b[2 * axis];
  double hi = b[2 * axis + 1];
  double mid = Midpoint(lo, hi);
  if (!(lo < mid && mid < hi)) {
    // No useful split: the whole box in records of at most 99,999.
    std::vector<std::uint32_t> all = ReferenceScan(mesh, b, mesh.Tetras.size() + 1);
    std::int32_t records = 0;
    for (std::size_t first = 0; first < all.size(); first += 99'999) {
      ReferenceRecord(out, mesh, b, all.data() + first, std::min<std::size_t>(99'999, all.size() - first));
      ++records;
    }
    return records;
  }
  double lower[6];
  double upper[6];
  std::copy(b, b + 6, lower);
  std::copy(b, b + 6, upper);
  lower[2 * axis + 1] = mid;
  upper[2 * axis] = mid;
  std::int32_t records = ReferenceCellBlocks(out, mesh, lower);
  return records + ReferenceCellBlocks(out, mesh, upper);
}

ReferenceOutput ReferenceVolume(const std::string& name, const std::vector<Vertex>& points,
                                const std::vector<Tetrahedra>& tetras, const FieldRanges& r) {
  ReferenceOutput out;
  out.Printed = "Writing \"" + name + "\"...\n";
  for (char c : {'S', 'R', 'E', 'H'}) out.File.push_back(static_cast<std::uint8_t>(c));
  PutVertex(out.File, r.Minimum);
  PutVertex(out.File, r.Maximum);
  PutU32(out.File, static_cast<std::uint32_t>(points.size()));
  for (const Vertex& v : points) PutVertex(out.File, v);
  const double quadrants[4][6] = {
      {r.Minimum.X, r.CentreX, r.Minimum.Y, r.Maximum.Y, r.Minimum.Z, r.CentreZ},
      {r.Minimum.X, r.CentreX, r.Minimum.Y, r.Maximum.Y, r.CentreZ, r.Maximum.Z},
      {r.CentreX, r.Maximum.X, r.Minimum.Y, r.Maximum.Y, r.Minimum.Z, r.CentreZ},
      {r.CentreX, r.Maximum.X, r.Minimum.Y, r.Maximum.Y, r.CentreZ, r.Maximum.Z},
  };
  ReferenceMesh mesh{{}, tetras};
  for (const Vertex& v : points) mesh.Positions.insert(mesh.Positions.end(), {v.X, v.Y, v.Z});
  std::int32_t total = 0;
  for (int q = 0; q < 4; ++q) {
    out.Printed += "Quadrant " + std::to_string(q + 1) + "\n";
    total += ReferenceCellBlocks(out, mesh, quadrants[q]);
  }
  out.Printed += std::to_string(total) + " blocks written to disk...\n";
  return out;
}

// Writes the volume file and compares it, bytes and lines, with the reference.
// Returns the number of cell block records, for the caller's sanity checks.
std::size_t ExpectSameAsReference(const std::vector<Vertex>& points, const std::vector<Tetrahedra>& tetras,
                                  const FieldRanges& ranges) {
  ScratchDirectory dir;
  Mesh mesh = MakeMesh(points, {}, tetras);
  char fileName[FileNameCapacity] = {};
  testing::internal::CaptureStdout();
  OutputSet outputs;
  std::string message = SettleOutputs(outputs, WriteVolumeFile(dir.Path.c_str(), fileName, mesh, ranges, outputs));
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(message, "");
  Bytes actual = ReadWholeFile(dir.File("volume.reh"));

  ReferenceOutput expected = ReferenceVolume(dir.File("volume.reh"), points, tetras, ranges);
  EXPECT_EQ(FirstDifference(expected.File, actual), "");
  EXPECT_EQ(expected.Printed, printed);

  VolumeContent content;
  std::string error;
  EXPECT_TRUE(ParseVolume(actual, content, error)) << error;
  for (const CellBlockContent& block : content.Blocks) EXPECT_LE(block.Tetras.size(), 99'999u);
  return content.Blocks.size();
}

// Points drawn from a pool, half uniform in [0, 1]^3 and half packed into a
// small cube, so that boxes around the cube split many times.
std::vector<Vertex> ClusteredPoints(std::mt19937& random, std::size_t count) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Vertex> points;
  for (std::size_t i = 0; i < count; ++i) {
    double scale = i % 2 == 0 ? 1.0 : 0.01;
    double offset[3] = {i % 2 == 0 ? 0.0 : 0.3, i % 2 == 0 ? 0.0 : 0.6, i % 2 == 0 ? 0.0 : 0.2};
    points.push_back(TestPoint(offset[0] + scale * unit(random), offset[1] + scale * unit(random),
                               offset[2] + scale * unit(random), static_cast<double>(i)));
  }
  points.push_back(TestPoint(0, 0, 0));
  points.push_back(TestPoint(1, 1, 1));
  return points;
}

std::vector<Tetrahedra> RandomTetras(std::mt19937& random, std::size_t count, std::size_t pointCount) {
  std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(pointCount - 1));
  std::vector<Tetrahedra> tetras(count);
  for (Tetrahedra& t : tetras) {
    for (std::uint32_t& pid : t.Pids) pid = pick(random);
  }
  return tetras;
}

TEST(CellBlocksReference, RandomClusteredMesh) {
  std::mt19937 random(20240601);
  std::vector<Vertex> points = ClusteredPoints(random, 20'000);
  std::vector<Tetrahedra> tetras = RandomTetras(random, 300'000, points.size());
  EXPECT_GT(ExpectSameAsReference(points, tetras, RangesOf(points)), 20u);
}

TEST(CellBlocksReference, HundredThousandTetrahedraSharingOneTinyCorner) {
  // Bisection toward (1e-300, 2e-300, 3e-300) goes more than 3,000 levels deep
  // before the shared corner falls on a split plane. The other corners of the
  // sharing tetrahedra lie on the outer faces; a few thousand more tetrahedra
  // on random interior points give the upper levels something to divide.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> wide(-1.0, 1.0);
  std::vector<Vertex> points = {TestPoint(-1, -1, -1), TestPoint(1, 1, 1), TestPoint(1e-300, 2e-300, 3e-300),
                                TestPoint(-1, 0.5, 0.5), TestPoint(0.5, 1, -0.5)};
  for (int i = 0; i < 200; ++i) points.push_back(TestPoint(wide(random), wide(random), wide(random), i));
  std::uniform_int_distribution<std::uint32_t> pick(5, static_cast<std::uint32_t>(points.size() - 1));
  std::vector<Tetrahedra> tetras;
  for (std::uint32_t i = 0; i < 105'000; ++i) {
    if (i % 21 == 0) {
      tetras.push_back({{pick(random), pick(random), pick(random), pick(random)}});
    } else {
      tetras.push_back({{2, i % 2, 3, 4}});
    }
  }
  EXPECT_GT(ExpectSameAsReference(points, tetras, RangesOf(points)), 3000u);
}

TEST(CellBlocksReference, CornersOnCentrePlanesAndOuterFaces) {
  // A lattice of step 1/16 on [0, 1]^3: every split plane down to the lattice
  // spacing passes through lattice points, and the outer faces carry many.
  std::mt19937 random(99);
  std::vector<Vertex> points;
  for (int i = 0; i <= 16; ++i) {
    for (int j = 0; j <= 16; ++j) {
      for (int k = 0; k <= 16; ++k) points.push_back(TestPoint(i / 16.0, j / 16.0, k / 16.0, i + j + k));
    }
  }
  std::vector<Tetrahedra> tetras = RandomTetras(random, 450'000, points.size());
  EXPECT_GT(ExpectSameAsReference(points, tetras, RangesOf(points)), 4u);
}

TEST(CellBlocksReference, FlatGridAndNaNRanges) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Vertex> points;
  for (int i = 0; i < 3000; ++i) points.push_back(TestPoint(unit(random), 0.25, unit(random), i));
  std::vector<Tetrahedra> tetras = RandomTetras(random, 200'000, points.size());
  EXPECT_EQ(ExpectSameAsReference(points, tetras, RangesOf(points)), 4u);

  // Not flat, but a range record with NaN bounds holds no corner either.
  for (Vertex& p : points) p.Y = unit(random);
  FieldRanges ranges = RangesOf(points);
  ranges.Maximum.Y = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(ExpectSameAsReference(points, tetras, ranges), 4u);
}

TEST(CellBlocksReference, NaNCoordinatesAreNeverInside) {
  std::mt19937 random(11);
  std::vector<Vertex> points = ClusteredPoints(random, 20'000);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < points.size(); i += 7) {
    double* xyz = &points[i].X;
    xyz[i % 3] = nan;
  }
  std::vector<Tetrahedra> tetras = RandomTetras(random, 300'000, points.size());
  EXPECT_GT(ExpectSameAsReference(points, tetras, RangesOf(points)), 20u);
}

TEST(CellBlocksReference, HugeCoordinatesWhoseSumsOverflow) {
  // Coordinates between 1e308 and 1.7e308: every split plane is a midpoint of
  // bounds whose sum overflows. A shared corner drives many levels of it.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> huge(1e308, 1.7e308);
  std::vector<Vertex> points = {TestPoint(1e308, 1e308, 1e308), TestPoint(1.7e308, 1.7e308, 1.7e308),
                                TestPoint(1.234e308, 1.5e308, 1.111e308)};
  for (int i = 0; i < 20'000; ++i) points.push_back(TestPoint(huge(random), huge(random), huge(random), i));
  std::vector<Tetrahedra> tetras = RandomTetras(random, 200'000, points.size());
  for (std::size_t i = 0; i < 110'000; ++i) tetras[i * 2 % tetras.size()].Pids[i % 4] = 2;
  FieldRanges ranges = RangesOf(points);
  ASSERT_TRUE(std::isinf(ranges.Minimum.X + ranges.Maximum.X));
  EXPECT_GT(ExpectSameAsReference(points, tetras, ranges), 20u);
}

}  // namespace
