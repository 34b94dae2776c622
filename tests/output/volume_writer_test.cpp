/*
 * Writes a volume file from a small mesh, reads it back and checks the points, the bounds of the
 * four quadrants and the tetrahedra listed in each. RunVolume does the writing and reading for
 * every test and returns the message, the captured output and the decoded content. The meshes
 * place corners inside quadrants, on their planes and in a flat domain, to pin down when a
 * tetrahedron belongs to a block.
 */
#include "output_phase.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "output/file_names.h"
#include "output_fixtures.h"
#include "written_files.h"

namespace {

using Corners = std::array<std::uint32_t, 4>;

struct VolumeRun {
  std::string Message;
  std::string Printed;
  VolumeContent Content;
};

// Content is filled only when the run succeeded, so tests check Message before they look at it.
VolumeRun RunVolume(const ScratchDirectory& dir, const Mesh& mesh, const FieldRanges& ranges) {
  char fileName[FileNameCapacity] = {};
  VolumeRun run;
  // Capturing starts before the write and ends after settling, so lines from both sources land in
  // one text and their order can be compared.
  testing::internal::CaptureStdout();
  OutputSet outputs;
  // The cell blocks print their own lines; the phase's go between them.
  const auto print = [](const char* line) { std::fputs(line, stdout); };
  run.Message = SettleOutputs(outputs, WriteVolumeFile(dir.Path.c_str(), fileName, mesh, ranges, outputs, print));
  run.Printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(fileName), dir.File("volume.reh"));
  if (run.Message.empty()) {
    std::string error;
    EXPECT_TRUE(ReadVolumeFile(dir.File("volume.reh"), run.Content, error)) << error;
  }
  return run;
}

std::string BlockLine(std::size_t count) {
  return "Writing a block containing " + std::to_string(count) + " tetras...\n";
}

// A vector lets one comparison cover all six bounds and print them when it fails.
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
  Bytes bytes = ReadFileBytes(dir.File("volume.reh"));
  // That is 148 + 4 + 144 + 208 = 504 bytes. An empty block still takes 52 bytes for its bounds
  // and count.
  ASSERT_EQ(bytes.size(), 148u + 4 + 2 * 72 + 4 * 52);
  EXPECT_EQ(run.Content.PointCount, 2u);
  EXPECT_EQ(run.Content.Points, (std::vector<PointRecord>{AsRecord(points[0]), AsRecord(points[1])}));
  EXPECT_TRUE(StartsWithHeaderOf(bytes, ranges));

  const double cx = ranges.CentreX;
  const double cz = ranges.CentreZ;
  // Z changes fastest: quadrants 1 and 2 share the lower X half and differ in Z, and 3 and 4 do
  // the same in the upper half. Y is never split. The outer limits are the extremes of the two
  // points, and the inner ones are the centres from ranges.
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
  // One corner strictly inside a quadrant is enough. In {7, 5, 6, 2}, point 5 at (1.5, 1, 1.5)
  // lies in quadrant 4 and point 2 at (0.5, 1, 0.5) in quadrant 1, so both blocks list it. Points
  // 6 and 7 lie on a plane or a face and count for none.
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
  // Corners keep their mesh indices and their order, unlike the local numbers of a surface file.
  // The first tetrahedron names point 2 twice but is listed once.
  EXPECT_EQ(run.Content.Blocks[0].Tetras, (std::vector<Corners>{{2, 6, 7, 2}, {7, 5, 6, 2}}));
  EXPECT_TRUE(run.Content.Blocks[1].Tetras.empty());
  EXPECT_EQ(run.Content.Blocks[2].Tetras, (std::vector<Corners>{{7, 7, 7, 4}}));
  EXPECT_EQ(run.Content.Blocks[3].Tetras, (std::vector<Corners>{{7, 5, 6, 2}}));
}

TEST(VolumeFile, FlatGridHasNoMembers) {
  ScratchDirectory dir;
  std::vector<Vertex> points;
  // Every Y is 0.25, so the domain has no height and no value lies strictly between its Y limits.
  // X and Z are spread out, which leaves Y as the reason for the empty blocks.
  for (int i = 0; i < 50; ++i) points.push_back(TestPoint(i * 0.1, 0.25, (i * 7 % 50) * 0.1, i));
  std::vector<Tetrahedra> tetras;
  // The bound keeps i + 3 a valid index; the last of the 47 tetrahedra uses points 46 to 49.
  for (std::uint32_t i = 0; i + 3 < 50; ++i) tetras.push_back({{i, i + 1, i + 2, i + 3}});
  Mesh mesh = MakeMesh(points, {}, tetras);
  VolumeRun run = RunVolume(dir, mesh, RangesOf(points));
  ASSERT_EQ(run.Message, "");
  ASSERT_EQ(run.Content.Blocks.size(), 4u);
  for (const CellBlockContent& block : run.Content.Blocks) EXPECT_TRUE(block.Tetras.empty());
}

}  // namespace
