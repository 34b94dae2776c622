// The room check: what the run's files need at least, measured against what
// the writers really write, and the refusal when the file system has less.
#include "commit/output_room.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "output/file_names.h"
#include "output_phase.h"
#include "output_fixtures.h"

namespace {

struct Written {
  std::uint64_t Bytes = 0;
  std::uint64_t Files = 0;
};

// Writes both phases as the run does and measures what they leave.
Written WriteAll(const Mesh& mesh, const FieldRanges& ranges) {
  ScratchDirectory dir;
  char fileName[FileNameCapacity] = {};
  OutputSet outputs;
  const auto ignore = [](const char*) {};
  OutputOutcome phase = WriteSurfaceFiles(dir.Path.c_str(), fileName, mesh, ranges, outputs, ignore);
  if (!phase.Failed()) phase = WriteVolumeFile(dir.Path.c_str(), fileName, mesh, ranges, outputs, ignore);
  EXPECT_EQ(SettleOutputs(outputs, phase), "");
  Written written;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path)) {
    written.Bytes += entry.file_size();
    ++written.Files;
  }
  return written;
}

std::vector<Vertex> Points(int count) {
  std::vector<Vertex> points;
  for (int i = 0; i < count; ++i) points.push_back(TestPoint(i % 3, i / 3 % 3, i / 9, i));
  return points;
}

TEST(OutputRoom, TheNeedsAreExactWhereNothingIsWrittenTwiceOrLeftOut) {
  // No tetrahedra, and no point on two surfaces: every byte is foreseen.
  // Surface 3 has no triangle and still gets its file.
  std::vector<Vertex> points = Points(12);
  Mesh mesh = MakeMesh(points, {{{0, 1, 2}, 4}, {{3, 4, 5}, 2}, {{6, 7, 8}, 0}, {{8, 7, 6}, 0}, {{9, 9, 9}, 1}},
                       {}, 4);
  OutputNeeds needs = LeastOutputNeeds(mesh);
  Written written = WriteAll(mesh, RangesOf(points));
  EXPECT_EQ(needs.Files, 6u);
  EXPECT_EQ(needs.Files, written.Files);
  EXPECT_EQ(needs.Bytes, written.Bytes);
}

TEST(OutputRoom, TheNeedsStayBelowWhatIsWritten) {
  std::vector<Vertex> points = Points(27);
  // Points shared by two surfaces, and tetrahedra listed once or more.
  std::vector<Triangle> triangles = {{{0, 1, 2}, 0}, {{1, 2, 3}, 1}, {{13, 14, 4}, 1}};
  std::vector<Tetrahedra> tetras = {{{13, 0, 1, 2}}, {{13, 14, 22, 26}}, {{0, 2, 6, 8}}};
  Mesh mesh = MakeMesh(points, triangles, tetras, 1);
  OutputNeeds needs = LeastOutputNeeds(mesh);
  Written written = WriteAll(mesh, RangesOf(points));
  EXPECT_EQ(needs.Files, written.Files);
  EXPECT_LT(needs.Bytes, written.Bytes);

  // A negative surface id: no surface file at all, the volume file alone.
  triangles[1].SurfaceId = -1;
  Mesh withoutSurfaces = MakeMesh(points, triangles, tetras, 0xFFFFFFFFu);
  needs = LeastOutputNeeds(withoutSurfaces);
  written = WriteAll(withoutSurfaces, RangesOf(points));
  EXPECT_EQ(needs.Files, 1u);
  EXPECT_EQ(written.Files, 1u);
  EXPECT_LE(needs.Bytes, written.Bytes);
}

TEST(OutputRoom, ACorruptSurfaceIdIsCountedWithoutWalkingTheIds) {
  std::vector<Vertex> points = Points(3);
  Mesh mesh = MakeMesh(points, {{{0, 1, 2}, 2'000'000'000}}, {}, 2'000'000'000u);
  OutputNeeds needs = LeastOutputNeeds(mesh);
  EXPECT_EQ(needs.Files, 2'000'000'002u);
  // 156 bytes for every surface file, one triangle and its three points, and
  // the volume file: its head, three points and four empty cell blocks.
  EXPECT_EQ(needs.Bytes, 2'000'000'001ull * 156 + 3 * 72 + 36 + 152 + 3 * 72 + 4 * 52);
}

TEST(OutputRoom, ARunIsRefusedOnlyWhenItCannotFit) {
  const OutputNeeds needs{1000, 5};
  const std::string need = "Not enough room in \"cases/a\": the output files need at least 1000 bytes in 5 files, ";
  const struct {
    FreeRoom Room;
    OutputFault Fault;
    std::string Message;
  } rows[] = {
      {{true, 1000, true, 5}, OutputFault::None, ""},
      {{true, 1000, false, 0}, OutputFault::None, ""},
      {{false, 0, true, 0}, OutputFault::None, ""},
      {{true, 999, true, 5}, OutputFault::NoRoom, need + "but only 999 bytes and 5 files are free"},
      {{true, 5000, true, 4}, OutputFault::NoRoom, need + "but only 5000 bytes and 4 files are free"},
      {{true, 999, false, 0}, OutputFault::NoRoom, need + "but only 999 bytes are free"},
  };
  for (const auto& row : rows) {
    const OutputOutcome outcome = CheckRoom("cases/a", needs, row.Room);
    EXPECT_EQ(outcome.Fault, row.Fault) << row.Message;
    EXPECT_EQ(outcome.Message, row.Message);
  }
}

TEST(OutputRoom, TheSystemAnswersForADirectoryThatExists) {
  ScratchDirectory dir;
  FreeRoom room = QueryFreeRoom(dir.Path.c_str());
  EXPECT_TRUE(room.Known);
  EXPECT_GT(room.Bytes, 0u);
  EXPECT_FALSE(QueryFreeRoom(dir.File("missing").c_str()).Known);
}

}  // namespace
