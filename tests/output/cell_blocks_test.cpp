// The cell blocks: single boxes with the cases that decide a split, and whole
// volume files against a straightforward reference, in which every box
// rescans all tetrahedra, stops at its 100,000th member and recurses, lower
// half first. The writer under test settles many levels per pass over the
// members instead; both must give the same bytes and the same lines.
#include "output/cell_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "geometry/vector_helpers.h"
#include "output/file_names.h"
#include "output_phase.h"
#include "output_fixtures.h"
#include "written_files.h"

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
  // The cell blocks print their own lines; the phase's go between them.
  const auto print = [](const char* line) { std::fputs(line, stdout); };
  std::string message =
      SettleOutputs(outputs, WriteVolumeFile(dir.Path.c_str(), fileName, mesh, ranges, outputs, print));
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(message, "");
  Bytes actual = ReadFileBytes(dir.File("volume.reh"));

  ReferenceOutput expected = ReferenceVolume(dir.File("volume.reh"), points, tetras, ranges);
  EXPECT_EQ(FirstDifference(expected.File, actual), "");
  EXPECT_EQ(expected.Printed, printed);

  VolumeContent content;
  std::string error;
  EXPECT_TRUE(ReadVolumeFile(dir.File("volume.reh"), content, error)) << error;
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

TEST(CellBlocksReference, GradedGridNumberedCellByCell) {
  // Cells numbered row by row, six tetrahedra each, as generators number
  // them: a box's members come in long runs of consecutive positions, and
  // most members that leave a node cross just one plane. The spacing
  // shrinks toward the origin, so boxes there split over several rounds.
  constexpr int N = 44;
  std::vector<Vertex> points;
  auto at = [](int i) { return std::pow(static_cast<double>(i) / N, 12.0); };
  for (int k = 0; k <= N; ++k) {
    for (int j = 0; j <= N; ++j) {
      for (int i = 0; i <= N; ++i) points.push_back(TestPoint(at(i), at(j), at(k), i + j + k));
    }
  }
  auto point = [](int i, int j, int k) { return static_cast<std::uint32_t>((k * (N + 1) + j) * (N + 1) + i); };
  std::vector<Tetrahedra> tetras;
  for (int k = 0; k < N; ++k) {
    for (int j = 0; j < N; ++j) {
      for (int i = 0; i < N; ++i) {
        const std::uint32_t low = point(i, j, k);
        const std::uint32_t high = point(i + 1, j + 1, k + 1);
        const std::uint32_t ring[6] = {point(i + 1, j, k), point(i + 1, j + 1, k), point(i, j + 1, k),
                                       point(i, j + 1, k + 1), point(i, j, k + 1), point(i + 1, j, k + 1)};
        for (int t = 0; t < 6; ++t) tetras.push_back({{low, ring[t], ring[(t + 1) % 6], high}});
      }
    }
  }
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

// ---------------------------------------------------------------- single boxes

using Corners = std::array<std::uint32_t, 4>;

struct BlocksRun {
  std::int32_t Result = 0;
  std::string Printed;
  std::vector<CellBlockContent> Blocks;
};

// One WriteCellBlocks call into a file of its own.
BlocksRun RunCellBlocks(const std::vector<Vertex>& points, const std::vector<Tetrahedra>& tetras,
                        const double (&box)[6]) {
  ScratchDirectory dir;
  OutputSet outputs;
  OutputFile file;
  std::string name = dir.File("volume.reh");
  EXPECT_TRUE(OpenOutputFile(outputs, file, name.c_str()));
  // A volume file with no points, so the reader frames the blocks.
  WriteBytes(file, Bytes(148, 0).data(), 148);
  WriteBytes(file, Bytes(4, 0).data(), 4);
  BlocksRun run;
  testing::internal::CaptureStdout();
  run.Result = WriteCellBlocks(file, points.data(), tetras.data(), static_cast<std::uint32_t>(tetras.size()),
                               Box{{box[0], box[1], box[2], box[3], box[4], box[5]}});
  run.Printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(CloseOutputFile(outputs, file)) << file.Error;
  EXPECT_EQ(CommitInPlace(outputs), "");
  VolumeContent content;
  std::string error;
  EXPECT_TRUE(ReadVolumeFile(name, content, error)) << error;
  run.Blocks = std::move(content.Blocks);
  return run;
}

std::string BlockLine(std::size_t count) {
  return "Writing a block containing " + std::to_string(count) + " tetras...\n";
}

std::vector<double> BoundsOf(const CellBlockContent& block) {
  return std::vector<double>(block.Bounds, block.Bounds + 6);
}

// Tetrahedra degenerate to one point each: first at a, the rest at b.
std::vector<Tetrahedra> AtTwoPoints(std::uint32_t atA, std::uint32_t atB) {
  std::vector<Tetrahedra> tetras(atA, Tetrahedra{{0, 0, 0, 0}});
  tetras.insert(tetras.end(), atB, Tetrahedra{{1, 1, 1, 1}});
  return tetras;
}

TEST(CellBlocks, SplitsTheLongestExtentWithTiesToXThenY) {
  struct Case {
    double dx, dy, dz;
    int axis;
  } cases[] = {
      {1, 1, 1, 0}, {2, 2, 1, 0}, {2, 1, 2, 0}, {3, 1, 2, 0},
      {1, 2, 2, 1}, {1, 2, 1, 1}, {1, 3, 2, 1},
      {1, 1, 2, 2}, {1, 2, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + " " + std::to_string(c.dy) + " " + std::to_string(c.dz));
    // a and b lie on opposite sides of the mid plane of every axis.
    std::vector<Vertex> points = {TestPoint(0.25 * c.dx, 0.25 * c.dy, 0.25 * c.dz),
                                  TestPoint(0.75 * c.dx, 0.75 * c.dy, 0.75 * c.dz)};
    const double box[6] = {0, c.dx, 0, c.dy, 0, c.dz};
    BlocksRun run = RunCellBlocks(points, AtTwoPoints(50'000, 50'000), box);
    ASSERT_EQ(run.Result, 2);
    ASSERT_EQ(run.Blocks.size(), 2u);
    std::vector<double> lower(box, box + 6);
    std::vector<double> upper(box, box + 6);
    double extent[3] = {c.dx, c.dy, c.dz};
    lower[2 * c.axis + 1] = extent[c.axis] * 0.5;
    upper[2 * c.axis] = extent[c.axis] * 0.5;
    EXPECT_EQ(BoundsOf(run.Blocks[0]), lower);
    EXPECT_EQ(BoundsOf(run.Blocks[1]), upper);
    EXPECT_EQ(run.Blocks[0].Tetras.size(), 50'000u);
    EXPECT_EQ(run.Blocks[1].Tetras.size(), 50'000u);
    EXPECT_EQ(run.Printed, BlockLine(50'000) + BlockLine(50'000));
  }
}

TEST(CellBlocks, NinetyNineThousandNineHundredNinetyNineFitOneBlock) {
  std::vector<Vertex> points = {TestPoint(0.25, 0.25, 0.25), TestPoint(0.75, 0.75, 0.75),
                                TestPoint(5, 5, 5)};
  const double box[6] = {0, 1, 0, 1, 0, 1};
  std::vector<Tetrahedra> tetras = AtTwoPoints(60'000, 39'999);
  // Outside members interleaved: the positions stay ascending.
  tetras.insert(tetras.begin() + 1000, Tetrahedra{{2, 2, 2, 2}});
  BlocksRun run = RunCellBlocks(points, tetras, box);
  ASSERT_EQ(run.Result, 1);
  ASSERT_EQ(run.Blocks.size(), 1u);
  EXPECT_EQ(run.Blocks[0].Tetras.size(), 99'999u);
  EXPECT_EQ(BoundsOf(run.Blocks[0]), std::vector<double>(box, box + 6));
  EXPECT_EQ(run.Printed, BlockLine(99'999));

  // One member more and the box is split; nothing of it reaches the file whole.
  tetras.push_back(Tetrahedra{{1, 2, 2, 2}});
  run = RunCellBlocks(points, tetras, box);
  ASSERT_EQ(run.Result, 2);
  ASSERT_EQ(run.Blocks.size(), 2u);
  EXPECT_EQ(run.Blocks[0].Tetras.size(), 60'000u);
  EXPECT_EQ(run.Blocks[1].Tetras.size(), 40'000u);
  EXPECT_EQ(BoundsOf(run.Blocks[0]), (std::vector<double>{0, 0.5, 0, 1, 0, 1}));
  EXPECT_EQ(run.Blocks[1].Tetras.back(), (Corners{1, 2, 2, 2}));
}

TEST(CellBlocks, HalvesMeetAtMidAndDropCornersOnThePlane) {
  // 100,000 members whose only inside corner lies on the split plane x = 0.5,
  // and one member inside each half.
  std::vector<Vertex> points = {TestPoint(0.5, 0.5, 0.5), TestPoint(0.25, 0.5, 0.5),
                                TestPoint(0.75, 0.5, 0.5), TestPoint(2, 2, 2)};
  std::vector<Tetrahedra> tetras(100'000, Tetrahedra{{3, 0, 3, 3}});
  tetras.push_back({{1, 3, 3, 3}});
  tetras.push_back({{3, 3, 2, 0}});
  const double box[6] = {0, 1, 0, 1, 0, 1};
  BlocksRun run = RunCellBlocks(points, tetras, box);
  ASSERT_EQ(run.Result, 2);
  ASSERT_EQ(run.Blocks.size(), 2u);
  EXPECT_EQ(run.Blocks[0].Tetras, (std::vector<Corners>{{1, 3, 3, 3}}));
  EXPECT_EQ(run.Blocks[1].Tetras, (std::vector<Corners>{{3, 3, 2, 0}}));
  EXPECT_EQ(run.Blocks[0].Bounds[1], run.Blocks[1].Bounds[0]);
}

TEST(CellBlocks, BoxWithoutAUsefulMidIsWrittenInFullRecords) {
  // An infinite bound: the mid equals it, so the box cannot shrink. Its
  // members go out in records of at most 99,999, all with its bounds.
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Vertex> points = {TestPoint(1, 0.5, 0.5), TestPoint(1e300, 0.5, 0.5)};
  std::vector<Tetrahedra> tetras = AtTwoPoints(150'000, 100'000);
  const double box[6] = {0, inf, 0, 1, 0, 1};
  BlocksRun run = RunCellBlocks(points, tetras, box);
  ASSERT_EQ(run.Result, 3);
  ASSERT_EQ(run.Blocks.size(), 3u);
  EXPECT_EQ(run.Printed, BlockLine(99'999) + BlockLine(99'999) + BlockLine(50'002));
  std::size_t at = 0;
  for (const CellBlockContent& block : run.Blocks) {
    EXPECT_EQ(BoundsOf(block), std::vector<double>(box, box + 6));
    for (const Corners& tet : block.Tetras) {
      EXPECT_EQ(tet, at < 150'000 ? (Corners{0, 0, 0, 0}) : (Corners{1, 1, 1, 1}));
      ++at;
    }
  }
  EXPECT_EQ(at, tetras.size());

  // Both bounds infinite: the mid is NaN, and the same holds.
  const double wide[6] = {-inf, inf, 0, 1, 0, 1};
  run = RunCellBlocks(points, tetras, wide);
  EXPECT_EQ(run.Result, 3);
}

TEST(CellBlocks, OverflowingBoundsStillSplit) {
  // Bounds whose sum overflows: the split planes stay finite and the members
  // are divided, not written in one oversized record.
  std::vector<Vertex> points = {TestPoint(1.1e308, 1.1e308, 1.1e308), TestPoint(1.6e308, 1.6e308, 1.6e308)};
  const double box[6] = {1e308, 1.7e308, 1e308, 1.7e308, 1e308, 1.7e308};
  BlocksRun run = RunCellBlocks(points, AtTwoPoints(70'000, 70'000), box);
  ASSERT_EQ(run.Result, 2);
  EXPECT_EQ(run.Blocks[0].Bounds[1], 1.35e308);
  EXPECT_EQ(run.Blocks[1].Bounds[0], 1.35e308);
  EXPECT_EQ(run.Blocks[0].Tetras.size(), 70'000u);
}

}  // namespace
