/*
 * Runs the surface phase in a scratch directory and compares its message, its printed lines and
 * the files it leaves with values worked out by hand or by a simple model. RunSurfaces writes and
 * settles the files, and ReadSurface decodes one of them for the field checks. The meshes are
 * chosen for the numbering of points within a surface, the files of ids without triangles, a
 * negative largest id and ids spread far apart.
 */
#include "output_phase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "geometry/vector_helpers.h"
#include "output/file_names.h"
#include "output_fixtures.h"
#include "written_files.h"

namespace {

struct SurfaceRun {
  std::string Message;
  std::string Printed;
};

// The write is an argument of SettleOutputs, so it has finished before settling starts, and both
// work on the same OutputSet. An empty Message means that the phase and the settling succeeded.
SurfaceRun RunSurfaces(const ScratchDirectory& dir, const Mesh& mesh, const FieldRanges& ranges) {
  char fileName[FileNameCapacity] = {};
  SurfaceRun run;
  OutputSet outputs;
  run.Message = SettleOutputs(
      outputs, WriteSurfaceFiles(dir.Path.c_str(), fileName, mesh, ranges, outputs, CollectLines(run.Printed)));
  return run;
}

// A failed read is recorded without stopping the test, and the content comes back as far as it was
// filled.
SurfaceContent ReadSurface(const ScratchDirectory& dir, int id) {
  SurfaceContent content;
  std::string error;
  EXPECT_TRUE(ReadSurfaceFile(dir.File("surface-" + std::to_string(id) + ".reh"), content, error))
      << "surface " << id << ": " << error;
  return content;
}

// Builds the two lines expected for one surface. Tests join these in the order of writing, so
// comparing the whole text also checks that order.
std::string Announce(const ScratchDirectory& dir, int id, int vertices, int triangles) {
  return "\tWriting \"" + dir.File("surface-" + std::to_string(id) + ".reh") + "\"...\n" +
         "\t\t Surface contains " + std::to_string(vertices) + " vertices & " +
         std::to_string(triangles) + " triangles\n";
}

// Gives raw bytes because comparing doubles would let 0.0 pass for -0.0. The corner order matters,
// since swapping two corners flips the sign of the normal.
Bytes NormalBytesOf(const Vertex& p0, const Vertex& p1, const Vertex& p2) {
  double n[3];
  CrossProd3(&p0.X, &p1.X, &p2.X, n);
  Bytes bytes(24);
  std::memcpy(bytes.data(), n, 24);
  return bytes;
}

// Ten points; surface 1 is (4, 7, 9) then (9, 7, 2), interleaved with the
// triangles of surface 0, one of which names point 3 twice.
std::vector<Vertex> TenPoints() {
  std::vector<Vertex> points;
  for (int i = 0; i < 10; ++i) points.push_back(TestPoint(10 + i, 20 + i, 30 + i, i));
  // Points 4, 7 and 9 form a right triangle with unit legs in the plane z = 0, so its normal is
  // exact. Point 2 lies outside that plane and makes the second face slanted.
  points[4] = TestPoint(0, 0, 0, 4);
  points[7] = TestPoint(1, 0, 0, 7);
  points[9] = TestPoint(0, 1, 0, 9);
  points[2] = TestPoint(1, 1, 1, 2);
  return points;
}

TEST(SurfaceFiles, FirstAppearanceNumberingAndNormals) {
  ScratchDirectory dir;
  std::vector<Vertex> points = TenPoints();
  Mesh mesh = MakeMesh(points,
                       {{{2, 0, 1}, 0}, {{4, 7, 9}, 1}, {{3, 5, 3}, 0}, {{9, 7, 2}, 1}, {{1, 0, 6}, 0}},
                       {}, 1);
  FieldRanges ranges = DistinctRanges();
  SurfaceRun run = RunSurfaces(dir, mesh, ranges);
  ASSERT_EQ(run.Message, "");
  // The larger id comes first. Surface 1 has six corners but shares points 7 and 9 between its two
  // faces, which leaves 4 vertices.
  EXPECT_EQ(run.Printed, "Writing surface files...\n" + Announce(dir, 1, 4, 2) + Announce(dir, 0, 6, 3));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"surface-0.reh", "surface-1.reh"}));

  SurfaceContent one = ReadSurface(dir, 1);
  ASSERT_EQ(one.VertexCount, 4u);
  ASSERT_EQ(one.TriangleCount, 2u);
  EXPECT_EQ(one.Points, (std::vector<PointRecord>{AsRecord(points[4]), AsRecord(points[7]),
                                                  AsRecord(points[9]), AsRecord(points[2])}));
  // The first face gives points 4, 7 and 9 the local indices 0, 1 and 2. The second face names 9,
  // 7 and 2, where only point 2 is new, so it reads 2, 1, 3.
  const std::uint32_t expected[2][3] = {{0, 1, 2}, {2, 1, 3}};
  for (int t = 0; t < 2; ++t) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(one.Triangles[t].Corners[c], expected[t][c]);
  }
  // (0,0,0) (1,0,0) (0,1,0): seen from -z the corners run clockwise.
  EXPECT_EQ(one.Triangles[0].Normal[0], 0.0);
  EXPECT_EQ(one.Triangles[0].Normal[1], 0.0);
  // The edges from point 4 are (1,0,0) and (0,1,0), whose usual cross product points to +z. The
  // stored normal has the opposite sign.
  EXPECT_EQ(one.Triangles[0].Normal[2], -1.0);
  // A slanted face: the normal of its corners in Pids order, to the bit.
  EXPECT_EQ(one.Triangles[1].NormalBytes, NormalBytesOf(points[9], points[7], points[2]));

  // Surface 0: point 2 has local index 0 here, point 3 is counted once and
  // repeated, and the degenerate face writes 24 zero bytes.
  SurfaceContent zero = ReadSurface(dir, 0);
  ASSERT_EQ(zero.VertexCount, 6u);
  ASSERT_EQ(zero.TriangleCount, 3u);
  EXPECT_EQ(zero.Points, (std::vector<PointRecord>{AsRecord(points[2]), AsRecord(points[0]),
                                                   AsRecord(points[1]), AsRecord(points[3]),
                                                   AsRecord(points[5]), AsRecord(points[6])}));
  // The new points appear in the order 2, 0, 1, 3, 5, 6. The last face names points 1, 0 and 6,
  // which gives 2, 1, 5.
  const std::uint32_t expectedZero[3][3] = {{0, 1, 2}, {3, 4, 3}, {2, 1, 5}};
  for (int t = 0; t < 3; ++t) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(zero.Triangles[t].Corners[c], expectedZero[t][c]);
  }
  // Comparing bytes also rules out a negative zero in the degenerate normal.
  EXPECT_EQ(zero.Triangles[1].NormalBytes, Bytes(24, 0));
  EXPECT_EQ(zero.Triangles[2].NormalBytes, NormalBytesOf(points[1], points[0], points[6]));

  // Every file of the run starts with the same header.
  Bytes header = ReadFileBytes(dir.File("surface-1.reh"));
  // Cut from the raw file, so the header that the reader returned is checked against a separate
  // read.
  header.resize(148);
  EXPECT_EQ(one.Header, header);
  EXPECT_EQ(zero.Header, header);
  EXPECT_TRUE(StartsWithHeaderOf(header, ranges));
}

TEST(SurfaceFiles, EveryIdDownToZeroGetsAFile) {
  ScratchDirectory dir;
  std::vector<Vertex> points = TenPoints();
  // Only ids 5 and 0 have triangles. The two faces of surface 5 share no point, hence 6 vertices.
  Mesh mesh = MakeMesh(points, {{{0, 1, 2}, 5}, {{3, 4, 5}, 0}, {{6, 7, 8}, 5}}, {}, 5);
  SurfaceRun run = RunSurfaces(dir, mesh, DistinctRanges());
  ASSERT_EQ(run.Message, "");
  std::string expected = "Writing surface files...\n" + Announce(dir, 5, 6, 2);
  for (int id = 4; id >= 1; --id) expected += Announce(dir, id, 0, 0);
  expected += Announce(dir, 0, 3, 1);
  EXPECT_EQ(run.Printed, expected);
  EXPECT_EQ(dir.Entries().size(), 6u);
  for (int id = 1; id <= 4; ++id) {
    Bytes bytes = ReadFileBytes(dir.File("surface-" + std::to_string(id) + ".reh"));
    ASSERT_EQ(bytes.size(), 156u) << id;
    // An empty surface is its 148-byte header followed by two 4-byte counts, both zero.
    EXPECT_EQ(Bytes(bytes.begin() + 148, bytes.end()), Bytes(8, 0));
  }
  EXPECT_EQ(ReadSurface(dir, 5).TriangleCount, 2u);
}

TEST(SurfaceFiles, NoTrianglesGiveOneEmptyFileForIdZero) {
  ScratchDirectory dir;
  // The mesh has a point but no triangle uses it, so the file must still count 0 vertices.
  Mesh mesh = MakeMesh({TestPoint(0, 0, 0)}, {}, {}, 0);
  SurfaceRun run = RunSurfaces(dir, mesh, DistinctRanges());
  ASSERT_EQ(run.Message, "");
  EXPECT_EQ(run.Printed, "Writing surface files...\n" + Announce(dir, 0, 0, 0));
  EXPECT_EQ(ReadFileBytes(dir.File("surface-0.reh")).size(), 156u);
}

TEST(SurfaceFiles, NegativeLargestIdWritesNothing) {
  ScratchDirectory dir;
  std::vector<Vertex> points = TenPoints();
  // The largest id is -1 seen as an unsigned 32-bit number. It stops the whole phase, so the
  // triangle of surface 2 gets no file either.
  Mesh mesh = MakeMesh(points, {{{0, 1, 2}, -1}, {{3, 4, 5}, 2}}, {}, 0xFFFFFFFFu);
  SurfaceRun run = RunSurfaces(dir, mesh, DistinctRanges());
  EXPECT_EQ(run.Message, "");
  EXPECT_EQ(run.Printed, "Writing surface files...\n");
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(SurfaceFiles, IdsSpreadWiderThanTheTriangles) {
  // 3001 ids for three triangles: the sorted grouping, and every empty id
  // still gets its 156-byte file.
  ScratchDirectory dir;
  std::vector<Vertex> points = TenPoints();
  Mesh mesh = MakeMesh(points, {{{0, 1, 2}, 3000}, {{3, 4, 5}, 7}, {{2, 1, 9}, 3000}}, {}, 3000);
  SurfaceRun run = RunSurfaces(dir, mesh, DistinctRanges());
  ASSERT_EQ(run.Message, "");
  EXPECT_EQ(dir.Entries().size(), 3001u);
  // The opening line takes 25 characters, so a search from 30 skips the first announcement and
  // finds the second. The text before that is the opening line and surface 3000 alone.
  EXPECT_EQ(run.Printed.substr(0, run.Printed.find("\tWriting", 30)),
            "Writing surface files...\n" + Announce(dir, 3000, 4, 2));
  // Looks at id 7 together with its empty neighbours, which shows that the ids still go down one
  // by one around a filled surface.
  EXPECT_NE(run.Printed.find(Announce(dir, 8, 0, 0) + Announce(dir, 7, 3, 1) + Announce(dir, 6, 0, 0)),
            std::string::npos);
  SurfaceContent top = ReadSurface(dir, 3000);
  EXPECT_EQ(top.Points, (std::vector<PointRecord>{AsRecord(points[0]), AsRecord(points[1]),
                                                  AsRecord(points[2]), AsRecord(points[9])}));
  // The second face of surface 3000 names points 2, 1 and 9. Point 2 already has index 2, and
  // point 9 is new and gets 3.
  EXPECT_EQ(top.Triangles[1].Corners[0], 2u);
  EXPECT_EQ(top.Triangles[1].Corners[2], 3u);
  EXPECT_EQ(ReadSurface(dir, 7).VertexCount, 3u);
  EXPECT_EQ(ReadFileBytes(dir.File("surface-1234.reh")).size(), 156u);
}

TEST(SurfaceFiles, ManySurfacesSharingPointsKeepTheirOwnNumbering) {
  // Random triangles on 40 points over 12 ids, checked against a direct
  // reading of the rules: the map is reset between surfaces.
  ScratchDirectory dir;
  std::vector<Vertex> points;
  for (int i = 0; i < 40; ++i) points.push_back(TestPoint(i % 7, i % 5 * 0.5, i % 3 * 0.25, i));
  std::vector<Triangle> triangles;
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    // Unsigned arithmetic wraps by definition and the seed is fixed, so each run gets the same
    // triangles. The shift drops the low bits, which repeat after short periods in such a
    // generator.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int t = 0; t < 500; ++t) {
    // Braces evaluate their elements from left to right, so the draws always fall to the corners
    // first and the id last.
    triangles.push_back({{next(40), next(40), next(40)}, static_cast<std::int32_t>(next(12))});
  }
  Mesh mesh = MakeMesh(points, triangles, {}, 11);
  SurfaceRun run = RunSurfaces(dir, mesh, DistinctRanges());
  ASSERT_EQ(run.Message, "");
  for (int id = 0; id <= 11; ++id) {
    SCOPED_TRACE(id);
    // Made anew for each id, because an index from one surface means nothing in another. If the
    // first face names points 5, 9 and 5, they get 0, 1 and 0.
    std::vector<int> local(40, -1);
    std::vector<PointRecord> expectedPoints;
    std::vector<std::array<std::uint32_t, 3>> expectedCorners;
    for (const Triangle& t : triangles) {
      if (t.SurfaceId != id) continue;
      std::array<std::uint32_t, 3> corners;
      for (int c = 0; c < 3; ++c) {
        if (local[t.Pids[c]] < 0) {
          local[t.Pids[c]] = static_cast<int>(expectedPoints.size());
          expectedPoints.push_back(AsRecord(points[t.Pids[c]]));
        }
        corners[c] = static_cast<std::uint32_t>(local[t.Pids[c]]);
      }
      expectedCorners.push_back(corners);
    }
    SurfaceContent content = ReadSurface(dir, id);
    EXPECT_EQ(content.Points, expectedPoints);
    // Stops the test on a mismatch, since the loop below indexes both lists by the expected size.
    ASSERT_EQ(content.Triangles.size(), expectedCorners.size());
    for (std::size_t k = 0; k < expectedCorners.size(); ++k) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(content.Triangles[k].Corners[c], expectedCorners[k][c]);
    }
  }
}

}  // namespace
