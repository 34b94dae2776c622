#include "output/volume_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "geometry/vector_helpers.h"
#include "output/file_names.h"
#include "output_fixtures.h"
#include "output_reader.h"

namespace {

using Corners = std::array<std::uint32_t, 4>;

struct VolumeRun {
  std::string Message;
  std::string Printed;
  VolumeContent Content;
};

VolumeRun RunVolume(const ScratchDirectory& dir, const Mesh& mesh, const FieldRanges& ranges) {
  char fileName[FileNameCapacity] = {};
  VolumeRun run;
  testing::internal::CaptureStdout();
  OutputSet outputs;
  run.Message = SettleOutputs(outputs, WriteVolumeFile(dir.Path.c_str(), fileName, mesh, ranges, outputs));
  run.Printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(fileName), dir.File("volume.reh"));
  if (run.Message.empty()) {
    std::string error;
    EXPECT_TRUE(ParseVolume(ReadWholeFile(dir.File("volume.reh")), run.Content, error)) << error;
  }
  return run;
}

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
  std::string name = dir.File("blocks.reh");
  EXPECT_TRUE(OpenOutputFile(outputs, file, name.c_str()));
  // A volume file with no points, so the reader frames the blocks.
  WriteBytes(file, Bytes(148, 0).data(), 148);
  WriteBytes(file, Bytes(4, 0).data(), 4);
  BlocksRun run;
  testing::internal::CaptureStdout();
  run.Result = WriteCellBlocks(file, points.data(), tetras.data(), static_cast<std::uint32_t>(tetras.size()),
                               box[0], box[1], box[2], box[3], box[4], box[5]);
  run.Printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(CloseOutputFile(file)) << file.Error;
  EXPECT_EQ(CommitInPlace(outputs), "");
  VolumeContent content;
  std::string error;
  EXPECT_TRUE(ParseVolume(ReadWholeFile(name), content, error)) << error;
  run.Blocks = std::move(content.Blocks);
  return run;
}

std::string BlockLine(std::size_t count) {
  return "Writing a block containing " + std::to_string(count) + " tetras...\n";
}

std::vector<double> BoundsOf(const CellBlockContent& block) {
  return std::vector<double>(block.Bounds, block.Bounds + 6);
}

TEST(VolumeFile, NoTetrahedraGiveFourEmptyBlocks) {
  ScratchDirectory dir;
  std::vector<Vertex> points = {TestPoint(-1.5, -2.5, -3.5, 1), TestPoint(1.25, 2.25, 3.25, 2)};
  Mesh mesh = MakeMesh(points, {}, {});
  FieldRanges ranges = DistinctRanges();
  VolumeRun run = RunVolume(dir, mesh, ranges);
  ASSERT_EQ(run.Message, "");
  EXPECT_EQ(run.Printed, "Writing \"" + dir.File("volume.reh") + "\"...\n" +
                             "Quadrant 1\n" + BlockLine(0) + "Quadrant 2\n" + BlockLine(0) +
                             "Quadrant 3\n" + BlockLine(0) + "Quadrant 4\n" + BlockLine(0) +
                             "4 blocks written to disk...\n");
  Bytes bytes = ReadWholeFile(dir.File("volume.reh"));
  ASSERT_EQ(bytes.size(), 148u + 4 + 2 * 72 + 4 * 52);
  EXPECT_EQ(run.Content.PointCount, 2u);
  EXPECT_EQ(run.Content.Points, (std::vector<PointRecord>{AsRecord(points[0]), AsRecord(points[1])}));
  EXPECT_TRUE(StartsWithHeaderOf(bytes, ranges));

  const double cx = ranges.CentreX;
  const double cz = ranges.CentreZ;
  const std::vector<std::vector<double>> quadrants = {
      {-1.5, cx, -2.5, 2.25, -3.5, cz},
      {-1.5, cx, -2.5, 2.25, cz, 3.25},
      {cx, 1.25, -2.5, 2.25, -3.5, cz},
      {cx, 1.25, -2.5, 2.25, cz, 3.25},
  };
  ASSERT_EQ(run.Content.Blocks.size(), 4u);
  for (int q = 0; q < 4; ++q) {
    EXPECT_EQ(BoundsOf(run.Content.Blocks[q]), quadrants[q]) << "quadrant " << q + 1;
    EXPECT_TRUE(run.Content.Blocks[q].Tetras.empty());
  }
}

TEST(VolumeFile, MembershipIsStrictInsideEachQuadrant) {
  // Domain [0, 2] on every axis, centre X = centre Z = 1.
  ScratchDirectory dir;
  std::vector<Vertex> points = {
      TestPoint(0, 0, 0, 0),       TestPoint(2, 2, 2, 1),         // set the ranges
      TestPoint(0.5, 1, 0.5, 2),   TestPoint(0.5, 1, 1.5, 3),     // quadrants 1, 2
      TestPoint(1.5, 1, 0.5, 4),   TestPoint(1.5, 1, 1.5, 5),     // quadrants 3, 4
      TestPoint(1, 1, 0.5, 6),     TestPoint(0, 1, 0.5, 7),       // centre plane, outer face
      TestPoint(0.5, 2, 0.5, 8),   TestPoint(0.5, 1, 1, 9),       // top face, centre Z plane
  };
  std::vector<Tetrahedra> tetras = {
      {{2, 6, 7, 2}},  // quadrant 1
      {{6, 7, 8, 9}},  // only faces and planes: nowhere
      {{7, 5, 6, 2}},  // quadrants 1 and 4
      {{7, 7, 7, 4}},  // quadrant 3, by its last corner
      {{0, 1, 0, 1}},  // domain corners: nowhere
  };
  Mesh mesh = MakeMesh(points, {}, tetras);
  VolumeRun run = RunVolume(dir, mesh, RangesOf(points));
  ASSERT_EQ(run.Message, "");
  EXPECT_EQ(run.Printed, "Writing \"" + dir.File("volume.reh") + "\"...\n" +
                             "Quadrant 1\n" + BlockLine(2) + "Quadrant 2\n" + BlockLine(0) +
                             "Quadrant 3\n" + BlockLine(1) + "Quadrant 4\n" + BlockLine(1) +
                             "4 blocks written to disk...\n");
  ASSERT_EQ(run.Content.Blocks.size(), 4u);
  EXPECT_EQ(BoundsOf(run.Content.Blocks[0]), (std::vector<double>{0, 1, 0, 2, 0, 1}));
  EXPECT_EQ(BoundsOf(run.Content.Blocks[3]), (std::vector<double>{1, 2, 0, 2, 1, 2}));
  EXPECT_EQ(run.Content.Blocks[0].Tetras, (std::vector<Corners>{{2, 6, 7, 2}, {7, 5, 6, 2}}));
  EXPECT_TRUE(run.Content.Blocks[1].Tetras.empty());
  EXPECT_EQ(run.Content.Blocks[2].Tetras, (std::vector<Corners>{{7, 7, 7, 4}}));
  EXPECT_EQ(run.Content.Blocks[3].Tetras, (std::vector<Corners>{{7, 5, 6, 2}}));
}

TEST(VolumeFile, FlatGridHasNoMembers) {
  ScratchDirectory dir;
  std::vector<Vertex> points;
  for (int i = 0; i < 50; ++i) points.push_back(TestPoint(i * 0.1, 0.25, (i * 7 % 50) * 0.1, i));
  std::vector<Tetrahedra> tetras;
  for (std::uint32_t i = 0; i + 3 < 50; ++i) tetras.push_back({{i, i + 1, i + 2, i + 3}});
  Mesh mesh = MakeMesh(points, {}, tetras);
  VolumeRun run = RunVolume(dir, mesh, RangesOf(points));
  ASSERT_EQ(run.Message, "");
  ASSERT_EQ(run.Content.Blocks.size(), 4u);
  for (const CellBlockContent& block : run.Content.Blocks) EXPECT_TRUE(block.Tetras.empty());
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
