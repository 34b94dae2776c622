// The checks of reh-inspect on hand-made files: valid files pass with the
// right summary, each kind of fault is caught at the right byte with the right
// reason, and the .vtu export carries the file's counts and values.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>

#include "reh_fixture.h"
#include "scratch_directory.h"
#include "surface_name_cases.h"
#include "rehcheck/cell_tiling.h"
#include "rehcheck/listing_counts.h"
#include "rehcheck/rehcheck.h"
#include "vtu_reader.h"

namespace {

namespace fs = std::filesystem;

using fixture::Bytes;
using fixture::MakePoint;
using fixture::Point;

// --- The surface fixture: the triangles (0, 1, 2), (2, 1, 3) and (3, 3, 0) ---
//
//   148 V = 4 | 152 T = 3 | 156 four vertex records | 444, 480, 516 triangle records | 552 end
constexpr std::size_t SurfaceVertices = 156;
// A vertex record is nine doubles, 72 bytes, so four of them after byte 156 end at 156 + 4 x 72 =
// 444.
constexpr std::size_t SurfaceTriangles = 444;
// A triangle record is three 32-bit corner indices and three doubles, 36 bytes: 444 + 3 x 36 =
// 552. Adding a vertex or a triangle to the fixture moves this end and the literal byte numbers in
// the expected reasons below.
constexpr std::size_t SurfaceEnd = 552;

// The arguments are position, density, energy and momentum. The momenta (3, 4, 12) and (-1, 2, -2)
// have the whole lengths 13 and 3, which later tests compare with exactly. Point 3 lies off the
// plane of the others, so the second triangle gets a normal with three non-zero components.
std::vector<Point> SurfacePoints() {
  return {MakePoint(0, 0, 0, 1.25, 10, 3, 4, 12), MakePoint(1, 0, 0, 1.5, 11, 0, 0, 0),
          MakePoint(0, 1, 0, 1.75, 12, -1, 2, -2), MakePoint(1, 1, 0.5, 2.0, 13, 0.1, 0.2, 0.3)};
}

// Builds the file that the surface fault cases corrupt. Its three triangles cover an axis-aligned
// normal, an oblique one and a degenerate one: corners (3, 3, 0) span no area, so the stored
// normal is three positive zeros. In corner order the normal is (c2 - c0) x (c1 - c0), the reverse
// of the right-hand rule: for (0, 1, 2) that is (0, 1, 0) x (1, 0, 0) = (0, 0, -1).
Bytes ValidSurface() {
  // (p2 - p1) x (p3 - p1) = (0.5, 0.5, -1), divided by its length rounded to single precision.
  const double l = static_cast<float>(std::sqrt(1.5));
  // The header and the vertex records come from one list of points, so the ranges in the header
  // agree with the records.
  const std::vector<Point> points = SurfacePoints();
  return fixture::Surface(fixture::Header(points), points,
                          {{{0, 1, 2}, {0, 0, -1}}, {{2, 1, 3}, {0.5 / l, 0.5 / l, -1 / l}}, {{3, 3, 0}, {0, 0, 0}}});
}

// --- The volume fixture: four quadrant boxes over the unit cube, x and z cut at 0.5 ---
//
// The blocks in the converter's order: quadrant 1 (x and z below 0.5), 2 (x
// below, z above), 3 (x above, z below), 4. Point 0 lies in quadrant 1, 1 in
// 3, 2 in 2, 3 on the cut planes (in no box), 4 and 5 in 1, 6 and 7 on the
// outer corners. Tetrahedron (0, 1, 2, 3) is listed in quadrants 1, 2 and 3;
// (3, 4, 5, 0) in 1 only; 4 is empty.
//
//   148 N = 8 | 152 eight vertex records
//   728 Q1: K = 2, records at 780, 796 | 812 Q2: K = 1 at 864 | 880 Q3: K = 1 at 932 | 948 Q4: K = 0 | 1000 end
constexpr std::size_t Quadrant1 = 728;
// A block is a 52-byte head, six bounds as doubles and the 32-bit count K, then 16 bytes of four
// indices for each tetrahedron. Quadrant 1 holds two: 728 + 52 + 2 x 16 = 812.
constexpr std::size_t Quadrant2 = 812;
constexpr std::size_t Quadrant3 = 880;
constexpr std::size_t Quadrant4 = 948;
// Quadrant 4 lists nothing, so only its head follows byte 948: 948 + 52 = 1000.
constexpr std::size_t VolumeEnd = 1000;

// Sets the positions first and then fills the other values from the point's index, so that a value
// read back from an export tells which point it came from.
std::vector<Point> VolumePoints() {
  std::vector<Point> points = {MakePoint(0.25, 0.5, 0.25, 0, 0, 0, 0, 0), MakePoint(0.75, 0.5, 0.25, 0, 0, 0, 0, 0),
                               MakePoint(0.25, 0.5, 0.75, 0, 0, 0, 0, 0), MakePoint(0.5, 0.5, 0.5, 0, 0, 0, 0, 0),
                               MakePoint(0.1, 0.2, 0.1, 0, 0, 0, 0, 0),   MakePoint(0.4, 0.9, 0.3, 0, 0, 0, 0, 0),
                               MakePoint(0, 0, 0, 0, 0, 0, 0, 0),         MakePoint(1, 1, 1, 0, 0, 0, 0, 0)};
  // Point 6, for example, gets density 1.75, energy 8.5 and momentum (6, -6, 3). Density and
  // energy are smallest at point 0, which makes the header's minimum density 1.
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double k = static_cast<double>(i);
    const Point& p = points[i];
    // p refers to the element being replaced. That works because the three coordinates are passed
    // to MakePoint before its result is assigned over them.
    points[i] = MakePoint(p.Values[0], p.Values[1], p.Values[2], 1 + k / 8, 2.5 + k, k, -k, 0.5 * k);
  }
  return points;
}

// The quadrant boxes of the unit cube, in file order.
const fixture::Block Q1 = {{0, 0.5, 0, 1, 0, 0.5}, {}};
const fixture::Block Q2 = {{0, 0.5, 0, 1, 0.5, 1}, {}};
const fixture::Block Q3 = {{0.5, 1, 0, 1, 0, 0.5}, {}};
const fixture::Block Q4 = {{0.5, 1, 0, 1, 0.5, 1}, {}};

// Takes the block by value, so the shared constants Q1 to Q4 keep their empty lists. The indices
// are flat, four to a tetrahedron.
fixture::Block WithTetras(fixture::Block block, std::vector<std::uint32_t> tetras) {
  block.Tetras = std::move(tetras);
  return block;
}

// The points are the same for every list of blocks, so the first cell block starts at byte 728
// whatever is passed in, and only the bytes from there on differ.
Bytes VolumeOf(const std::vector<fixture::Block>& blocks) {
  const std::vector<Point> points = VolumePoints();
  return fixture::Volume(fixture::Header(points), points, blocks);
}

// Each block lists the tetrahedra that have a corner strictly inside its box. (0, 1, 2, 3)
// qualifies by point 0 in quadrant 1, by point 2 in quadrant 2 and by point 1 in quadrant 3. Its
// corner 3 counts for none of them.
Bytes ValidVolume() {
  return VolumeOf({WithTetras(Q1, {0, 1, 2, 3, 3, 4, 5, 0}), WithTetras(Q2, {0, 1, 2, 3}),
                   WithTetras(Q3, {0, 1, 2, 3}), Q4});
}

// Quadrant 1 bisected: its longest extent is y (1 against 0.5), cut at 0.5,
// which puts point 0 on the plane and 4 and 5 in the two halves.
const fixture::Block Q1Lower = {{0, 0.5, 0, 0.5, 0, 0.5}, {}};
const fixture::Block Q1Upper = {{0, 0.5, 0.5, 1, 0, 0.5}, {}};

// With point 0 on the new cut, (0, 1, 2, 3) has no corner strictly inside either half and drops
// out of quadrant 1. (3, 4, 5, 0) goes into both halves, by point 4 (y = 0.2) in the lower and
// point 5 (y = 0.9) in the upper.
std::vector<fixture::Block> BisectedBlocks() {
  return {WithTetras(Q1Lower, {3, 4, 5, 0}), WithTetras(Q1Upper, {3, 4, 5, 0}), WithTetras(Q2, {0, 1, 2, 3}),
          WithTetras(Q3, {0, 1, 2, 3}), Q4};
}

// Writes the bytes under the given name and inspects the file. The name matters because it can
// decide which layout the bytes are checked against. The report is cleared first, so callers can
// reuse one report over many files without seeing values of an earlier one.
InspectStatus Inspect(const fs::path& dir, const std::string& name, const Bytes& bytes,
                      FileReport& report, const HeaderReference* reference = nullptr) {
  const auto path = dir / name;
  fixture::WriteFile(path, bytes);
  report = FileReport{};
  return InspectFile(path.string(), reference, report);
}

TEST(InspectValid, SurfacePassesWithItsSummary) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  FileReport report;
  // Stops the test on a failure, since the counts below mean something only for a file that
  // passed.
  ASSERT_EQ(Inspect(dir, "surface-7.reh", ValidSurface(), report), InspectStatus::Passed) << report.Fault.Reason;
  EXPECT_EQ(report.Kind, RehKind::Surface);
  EXPECT_EQ(report.Size, SurfaceEnd);
  EXPECT_EQ(report.Surface.VertexCount, 4u);
  EXPECT_EQ(report.Surface.TriangleCount, 3u);
  // Only the degenerate triangle (3, 3, 0) has a zero normal.
  EXPECT_EQ(report.Surface.ZeroNormals, 1u);
  const std::string summary = FormatSummary(report);
  EXPECT_NE(summary.find("vertices 4, triangles 3, zero normals 1"), std::string::npos) << summary;
  // The row holds the minimum and maximum density, 1.25 and 2. The search includes the column
  // spacing, so a change of the table's widths has to be made here too.
  EXPECT_NE(summary.find("Density            1.25                     2"), std::string::npos) << summary;
}

TEST(InspectValid, VolumePassesWithBlockStatistics) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  FileReport report;
  ASSERT_EQ(Inspect(dir, "volume.reh", ValidVolume(), report), InspectStatus::Passed) << report.Fault.Reason;
  EXPECT_EQ(report.Kind, RehKind::Volume);
  EXPECT_EQ(report.Volume.PointCount, 8u);
  // One size per cell block in file order, with the empty block kept as 0.
  EXPECT_EQ(report.Volume.BlockSizes, (std::vector<std::uint32_t>{2, 1, 1, 0}));
  EXPECT_EQ(report.Volume.TetraRecords, 4u);
  // Counts distinct tetrahedra that are listed more than once: only (0, 1, 2, 3).
  EXPECT_EQ(report.Volume.RepeatedTetras, 1u);
  // Counts the listings beyond the first of each tetrahedron. (0, 1, 2, 3) is listed three times,
  // which gives 2, and 4 records - 2 leaves the 2 distinct tetrahedra.
  EXPECT_EQ(report.Volume.ExtraListings, 2u);
  const std::string summary = FormatSummary(report);
  EXPECT_NE(summary.find("cell blocks 4, tetrahedron records 4"), std::string::npos) << summary;
  // The sizes sorted are 0, 1, 1, 2, so the median is 1.
  EXPECT_NE(summary.find("smallest 0, median 1, largest 2"), std::string::npos) << summary;
  EXPECT_NE(summary.find("listed more than once: 1 (2 listings"), std::string::npos) << summary;
}

// Zero counts are valid in both layouts as long as the framing is exact. A volume without
// tetrahedra still needs all four quadrant blocks, because the boxes have to tile the domain.
TEST(InspectValid, EmptyListsPass) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  const std::vector<Point> points = VolumePoints();
  // The surface below has no vertices but carries the ranges of eight points, so a surface header
  // need not describe the file's own records.
  const Bytes header = fixture::Header(points);
  FileReport report;
  // A surface id that no triangle carries.
  EXPECT_EQ(Inspect(dir, "surface-0.reh", fixture::Surface(header, {}, {}), report), InspectStatus::Passed);
  // The 148-byte header and two 32-bit counts, both 0.
  EXPECT_EQ(report.Size, 156u);
  // A grid with no tetrahedra: four empty cell blocks.
  EXPECT_EQ(Inspect(dir, "volume.reh", fixture::Volume(header, points, {Q1, Q2, Q3, Q4}), report),
            InspectStatus::Passed)
      << report.Fault.Reason;
  EXPECT_EQ(report.Volume.BlockSizes.size(), 4u);
  // A volume with no points at all: the converter's header of zeros, whose
  // four quadrant boxes are points.
  const Bytes zeros = [] {
    // Four bytes of magic followed by 18 doubles, nine minima and nine maxima, make 148 bytes. The
    // resize fills the doubles with zero.
    Bytes bytes = {'S', 'R', 'E', 'H'};
    bytes.resize(148, 0);
    return bytes;
  }();
  // A domain from 0 to 0 has its cut at 0 as well, so all four quadrants are this same box. They
  // pass as the four quadrants that the bisection asks for in turn.
  const fixture::Block nothing = {{0, 0, 0, 0, 0, 0}, {}};
  EXPECT_EQ(Inspect(dir, "volume.reh", fixture::Volume(zeros, {}, {nothing, nothing, nothing, nothing}), report),
            InspectStatus::Passed)
      << report.Fault.Reason;
}

// Corners far out or not a number give the normals that the converter
// computes for them: signed zeros where the length overflows single
// precision, NaN where a coordinate is NaN.
TEST(InspectValid, NormalsOfExtremeCornersPass) {
  // For corners (0, 1, 2) the cross product is (0, 0, -1e40). Its length is beyond the largest
  // float, about 3.4e38, and becomes infinity, and -1e40 divided by infinity is -0. The second
  // triangle uses point 3, whose x is NaN, so its whole normal is NaN.
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  const double nan = std::nan("");
  const std::vector<Point> points = {MakePoint(0, 0, 0, 1, 1, 0, 0, 0), MakePoint(1e20, 0, 0, 1, 1, 0, 0, 0),
                                     MakePoint(0, 1e20, 0, 1, 1, 0, 0, 0), MakePoint(nan, 0, 0, 1, 1, 0, 0, 0)};
  FileReport report;
  const Bytes bytes = fixture::Surface(fixture::Header(points), points,
                                       {{{0, 1, 2}, {0, 0, -0.0}}, {{3, 0, 1}, {nan, nan, nan}}});
  EXPECT_EQ(Inspect(dir, "surface-0.reh", bytes, report), InspectStatus::Passed) << report.Fault.Reason;
  // The normal (0, 0, -0) is not counted as a zero normal, although it compares equal to one.
  EXPECT_EQ(report.Surface.ZeroNormals, 0u);
}

// A file named neither surface-<id>.reh nor volume.reh is told by its framing.
TEST(InspectKind, NameFirstThenFraming) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  FileReport report;
  EXPECT_EQ(Inspect(dir, "copy.bin", ValidSurface(), report), InspectStatus::Passed);
  EXPECT_EQ(report.Kind, RehKind::Surface);
  // A kind found from the framing comes with a note in the report.
  EXPECT_FALSE(report.KindNote.empty());
  EXPECT_EQ(Inspect(dir, "copy2.bin", ValidVolume(), report), InspectStatus::Passed);
  EXPECT_EQ(report.Kind, RehKind::Volume);

  // One byte too many breaks the exact framing of the surface layout, and the volume layout does
  // not fit either, so a file without a telling name has no kind left.
  Bytes garbage = ValidSurface();
  garbage.push_back(0);
  EXPECT_EQ(Inspect(dir, "copy3.bin", garbage, report), InspectStatus::Violation);
  EXPECT_NE(report.Fault.Reason.find("neither layout"), std::string::npos) << report.Fault.Reason;

  // The name decides before the framing does: a volume under a surface name is a violation, and
  // the reason points out that the other layout would have fitted.
  EXPECT_EQ(Inspect(dir, "surface-1.reh", ValidVolume(), report), InspectStatus::Violation);
  EXPECT_NE(report.Fault.Reason.find("volume layout frames this file exactly"), std::string::npos)
      << report.Fault.Reason;

  // Left without a value, so it may be read only after a call that returned true.
  RehKind kind;
  EXPECT_TRUE(KindFromName("out/surface-12.reh", kind));
  EXPECT_EQ(kind, RehKind::Surface);
  EXPECT_TRUE(KindFromName("out/volume.reh", kind));
  EXPECT_EQ(kind, RehKind::Volume);
  // A converter's name has no leading zeros in the id and nothing after the extension, so neither
  // of these names gives a kind.
  EXPECT_FALSE(KindFromName("surface-007.reh", kind));
  EXPECT_FALSE(KindFromName("volume.reh.partial", kind));
}

// A surface file's name as the converter writes it, and no other: the id
// without sign or leading zero, at most 2147483647.
TEST(InspectKinds, SurfaceIdFromNameTakesOnlyTheConvertersNames) {
  // Each name is checked even after one fails, and the name is printed with the failure.
  for (const SurfaceNameCase& c : SurfaceNameCases) EXPECT_EQ(SurfaceIdFromName(c.Name), c.Id) << c.Name;
}

// One corruption of a valid file and the fault expected from it. Offset is the byte that the
// report names, which need not be the byte that was changed: raising T at byte 152 is reported at
// byte 552, where the extra record should begin.
struct FaultCase {
  const char* Name;
  std::function<void(Bytes&)> Corrupt;
  std::uint64_t Offset;
  const char* Record;
  const char* Reason;  // a telling part of it
};

// Each case corrupts its own copy of the valid bytes, so cases cannot affect one another. The
// offset and the record name have to match exactly, while the reason only has to contain the given
// text.
void ExpectFaults(const char* fileName, const Bytes& valid, const std::vector<FaultCase>& cases) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes bytes = valid;
    c.Corrupt(bytes);
    FileReport report;
    // A fatal assertion leaves this helper, so when one case is not rejected the cases after it in
    // the list are not run.
    ASSERT_EQ(Inspect(dir, fileName, bytes, report), InspectStatus::Violation);
    EXPECT_EQ(report.Fault.Offset, c.Offset);
    EXPECT_EQ(report.Fault.Record, c.Record);
    EXPECT_NE(report.Fault.Reason.find(c.Reason), std::string::npos) << report.Fault.Reason;
  }
}

// Both faults are reported at byte 0, the start of the header, although the first changes byte 3
// and the second cuts at byte 100.
TEST(InspectFaults, FileHeaderFaultsAtTheirByte) {
  ExpectFaults("surface-3.reh", ValidSurface(),
               {
                   {"wrong magic", [](Bytes& b) { b[3] = 'X'; }, 0, "file header", "not \"SREH\""},
                   {"header cut short", [](Bytes& b) { b.resize(100); }, 0, "file header",
                    "ends 100 bytes into this 148-byte"},
               });
}

// The length is checked against 156 + 72 V + 36 T. With V = 5 the triangles would start at 516, so
// record 1 would begin at 552, where the file ends, and the whole would need 624 bytes. A cut to
// 310 bytes leaves 10 bytes of vertex record 2, which starts at 300. V may not exceed 3 T, since
// each vertex has to be some triangle's corner.
TEST(InspectFaults, SurfaceCountsAndFramingAtTheirByte) {
  ExpectFaults(
      "surface-3.reh", ValidSurface(),
      {
          {"counts cut short", [](Bytes& b) { b.resize(150); }, 148, "vertex and triangle counts", "cut short"},
          {"cut in a vertex record", [](Bytes& b) { b.resize(310); }, 300, "vertex record 2", "ends 10 bytes into"},
          {"cut in the last triangle", [](Bytes& b) { b.resize(SurfaceEnd - 10); }, SurfaceTriangles + 72,
           "triangle record 2", "V = 4 and T = 3 frame 552 bytes, the file has 542"},
          {"T over the length", [](Bytes& b) { fixture::SetU32(b, 152, 4); }, SurfaceEnd, "triangle record 3",
           "should begin"},
          {"V over the length", [](Bytes& b) { fixture::SetU32(b, 148, 5); }, SurfaceEnd, "triangle record 1",
           "V = 5 and T = 3 frame 624 bytes"},
          {"bytes after the end", [](Bytes& b) { b.insert(b.end(), 3, 0); }, SurfaceEnd, "end of the triangle records",
           "3 bytes follow"},
          {"V over 3T", [](Bytes& b) { fixture::SetU32(b, 148, 10); }, 148, "vertex count", "V = 10 is more than 3 x T = 9"},
      });
}

// Byte 64 of a vertex record is its ninth double, the momentum's length. Vertex 2 has momentum
// (-1, 2, -2), so 4 is wrong where 3 belongs.
TEST(InspectFaults, SurfaceVertexRecordFaultsAtTheirByte) {
  ExpectFaults("surface-3.reh", ValidSurface(),
               {
                   {"magnitude not the momentum's length",
                    [](Bytes& b) { fixture::SetDouble(b, SurfaceVertices + 144 + 64, 4); }, SurfaceVertices + 144 + 64,
                    "vertex record 2", "MomentumMagnitude 4 is not the length 3"},
                   {"unused vertex record",
                    [](Bytes& b) {
                      // Puts a record of zeros after the last vertex. Its magnitude 0 agrees with
                      // its momentum 0, so the one rule it breaks is that a triangle must use it.
                      b.insert(b.begin() + SurfaceTriangles, 72, 0);
                      // V has to grow along with the inserted record: 156 + 5 x 72 + 3 x 36 = 624
                      // is then the new length, and the framing check passes.
                      fixture::SetU32(b, 148, 5);
                    },
                    SurfaceTriangles, "vertex record 4", "no triangle uses local index 4"},
               });
}

// Within a triangle record the indices lie at bytes 0, 4 and 8 and the normal's components at 12,
// 20 and 28. Faults of the normal are reported at byte 12 whichever component was changed, and
// faults of an index at that index. Indices have to appear for the first time in ascending order,
// so a file that starts with index 1 is rejected at its first corner.
TEST(InspectFaults, SurfaceTriangleRecordFaultsAtTheirByte) {
  const std::size_t t1 = SurfaceTriangles + 36;
  const std::size_t t2 = SurfaceTriangles + 72;
  ExpectFaults(
      "surface-3.reh", ValidSurface(),
      {
          {"index out of range", [](Bytes& b) { fixture::SetU32(b, t1 + 8, 4); }, t1 + 8, "triangle record 1",
           "local index 4 of corner 2 is not below the vertex count V = 4"},
          // Every index below V has appeared, so V itself would be the next new one.
          {"index V once all have appeared", [](Bytes& b) { fixture::SetU32(b, t2, 4); }, t2, "triangle record 2",
           "local index 4 of corner 0 is not below the vertex count V = 4"},
          {"first appearance broken", [](Bytes& b) { fixture::SetU32(b, SurfaceTriangles, 1); }, SurfaceTriangles,
           "triangle record 0", "appears before local index 0"},
          {"normal a little too long",
           [t1](Bytes& b) {
             // The squares add up to 0.36 + 0.64000064 = 1.00000064, whose root is 1.00000032. The
             // direction is wrong for these corners too, but the reason expected is the length.
             // The flipped normal below has length 1 and is caught by the comparison with the
             // corners instead.
             fixture::SetDouble(b, t1 + 12, 0.6);
             fixture::SetDouble(b, t1 + 20, 0.8000004);
             fixture::SetDouble(b, t1 + 28, 0.0);
           },
           t1 + 12, "triangle record 1", "has length 1.00000032"},
          {"normal flipped", [](Bytes& b) { fixture::SetDouble(b, SurfaceTriangles + 28, 1); }, SurfaceTriangles + 12,
           "triangle record 0", "is not the normal (0, 0, -1) of its corners"},
          {"zero normal for corners that give one",
           [](Bytes& b) { std::fill(b.begin() + SurfaceTriangles + 12, b.begin() + SurfaceTriangles + 36, 0); },
           SurfaceTriangles + 12, "triangle record 0", "normal (0, 0, 0) is not the normal (0, 0, -1)"},
          {"zero normal with a negative zero", [](Bytes& b) { fixture::SetDouble(b, t2 + 20, -0.0); }, t2 + 12,
           "triangle record 2", "has length 0"},
      });
}

// With N = 1000 the record that crosses the end is the one reported: record 11 starts at 152 + 11
// x 72 = 944 and would end at 1016, past the 1000 bytes of the file. The header of a volume has to
// match its points, so a minimum density of 0.5 is rejected where the smallest is 1. Point 3 has
// momentum (3, -3, 1.5) of length 4.5, not 0.
TEST(InspectFaults, VolumePointRecordFaultsAtTheirByte) {
  ExpectFaults(
      "volume.reh", ValidVolume(),
      {
          {"N over the length", [](Bytes& b) { fixture::SetU32(b, 148, 1000); }, 152 + 72 * 11, "vertex record 11",
           "N = 1000 frames the point records to byte 72152"},
          {"header not the points' minimum", [](Bytes& b) { fixture::SetDouble(b, 4 + 24, 0.5); }, 28, "file header",
           "minimum Density is 0.5, but the 8 point records give 1"},
          {"magnitude not the momentum's length", [](Bytes& b) { fixture::SetDouble(b, 152 + 3 * 72 + 64, 0); },
           152 + 3 * 72 + 64, "vertex record 3", "MomentumMagnitude 0 is not the length"},
      });
}

// K lies at byte 48 of a block's head. K = 1 in quadrant 4 asks for one record from 1000 to 1016,
// so the fault lies at the file's end, while the reason names byte 996 that holds K. A K above the
// limit is reported at K itself, before its records are looked for.
TEST(InspectFaults, VolumeCellBlockHeadFaultsAtTheirByte) {
  ExpectFaults(
      "volume.reh", ValidVolume(),
      {
          {"K over 99,999", [](Bytes& b) { fixture::SetU32(b, Quadrant2 + 48, 100000); }, Quadrant2 + 48, "cell block 1",
           "K = 100000 tetrahedra is more than a cell block holds (99999)"},
          {"K over the length", [](Bytes& b) { fixture::SetU32(b, Quadrant4 + 48, 1); }, VolumeEnd,
           "cell block 3, tetrahedron record 0", "K = 1 at byte 996 frames this cell block to byte 1016"},
          {"cut in a block head", [](Bytes& b) { b.resize(VolumeEnd - 10); }, Quadrant4, "cell block 3",
           "ends 42 bytes into this 52-byte record"},
      });
}

// A bad index is reported at its own four bytes, here 728 + 52 + 16 + 8 = 804. A tetrahedron that
// does not belong in the block is reported at the start of its record. Point 2 was the only corner
// inside quadrant 2, so replacing it with point 3, which lies on the cut planes, leaves none.
TEST(InspectFaults, VolumeTetrahedronRecordFaultsAtTheirByte) {
  ExpectFaults(
      "volume.reh", ValidVolume(),
      {
          {"cut in a tetrahedron record", [](Bytes& b) { b.resize(Quadrant3 + 60); }, Quadrant3 + 52,
           "cell block 2, tetrahedron record 0", "ends 8 bytes into this 16-byte record"},
          {"index out of range", [](Bytes& b) { fixture::SetU32(b, Quadrant1 + 52 + 16 + 8, 8); }, Quadrant1 + 52 + 16 + 8,
           "cell block 0, tetrahedron record 1", "point index 8 of corner 2 is not below the point count N = 8"},
          {"member with no corner inside", [](Bytes& b) { fixture::SetU32(b, Quadrant2 + 52 + 8, 3); }, Quadrant2 + 52,
           "cell block 1, tetrahedron record 0",
           "no corner lies strictly inside the block's box x (0, 0.5) y (0, 1) z (0.5, 1)"},
      });
}

// The boxes of the blocks tile the domain as the converter bisects it. The
// bisected fixture: Q1 lower at 728 (K = 1), Q1 upper at 796 (K = 1), Q2 at
// 864, Q3 at 932, Q4 at 1000 (K = 0), end at 1052.
TEST(InspectValid, BisectedQuadrantPasses) {
  const ScratchDirectory scratch;
  FileReport report;
  ASSERT_EQ(Inspect(scratch.Path, "volume.reh", VolumeOf(BisectedBlocks()), report), InspectStatus::Passed)
      << report.Fault.Reason;
  EXPECT_EQ(report.Volume.BlockSizes, (std::vector<std::uint32_t>{1, 1, 1, 1, 0}));
  // Four records for two distinct tetrahedra: each of them is listed twice.
  EXPECT_EQ(report.Volume.ExtraListings, 2u);
}

// A box is compared with the next one in the bisection bound by bound, in the order minimum x,
// maximum x, minimum y and so on, and the first bound that differs gives the byte. Without the
// upper half, quadrant 2 comes second: its x bounds agree, but its minimum y is 0 where 0.5 is
// due, so the fault is at 796 + 16. In the last cases one byte of 0.5 is flipped to give 0.75, and
// the sign byte of 0 is set to give -0.
TEST(InspectFaults, BoxesThatDoNotTileTheDomainAtTheirByte) {
  const std::vector<fixture::Block> bisected = BisectedBlocks();
  // Changes a copy of the block list and builds the file from it, so the offsets of later blocks
  // shift with each insertion or removal. A block with one tetrahedron takes 68 bytes, an empty
  // one 52.
  const auto volumeWith = [&](std::function<void(std::vector<fixture::Block>&)> change) {
    std::vector<fixture::Block> blocks = bisected;
    change(blocks);
    return VolumeOf(blocks);
  };
  // The bytes are finished here, so the Corrupt member stays null and must not be called. For that
  // reason these cases have their own loop and do not go through ExpectFaults.
  const std::vector<std::pair<Bytes, FaultCase>> cases = {
      {volumeWith([](auto& b) { b.insert(b.begin(), fixture::Block{{0, 1, 0, 1, 0, 1}, {}}); }),
       {"a whole-space box first", nullptr, 728 + 8, "cell block 0",
        "the box's maximum x is 1, but the next box in the bisection of the domain is x (0, 0.5) y (0, 1) z (0, 0.5)"}},
      {volumeWith([](auto& b) { b.erase(b.begin() + 1); }),
       {"a lower half without its upper half", nullptr, 796 + 16, "cell block 1",
        "the box's minimum y is 0, but the next box in the bisection of the domain is x (0, 0.5) y (0.5, 1) z (0, "
        "0.5)"}},
      {volumeWith([](auto& b) { b.insert(b.begin(), WithTetras(Q1, {3, 4, 5, 0})); }),
       {"the split box whole before its halves", nullptr, 796 + 24, "cell block 1",
        "the box's maximum y is 0.5, but the next box in the bisection of the domain is x (0, 0.5) y (0, 1) z (0.5, "
        "1)"}},
      {volumeWith([](auto& b) { std::swap(b[2], b[3]); }),
       {"quadrants 2 and 3 swapped", nullptr, 864, "cell block 2",
        "the box's minimum x is 0.5, but the next box in the bisection of the domain is x (0, 0.5) y (0, 1) z (0.5, "
        "1)"}},
      {volumeWith([](auto& b) { b.push_back(Q1); }),
       {"a block after the tiling", nullptr, 1052, "cell block 5",
        "the cell blocks before it tile the domain already, so no cell block may follow them"}},
      {volumeWith([](auto& b) { b.insert(b.begin() + 3, b[2]); }),
       {"a box that could be split written twice", nullptr, 932, "cell block 3",
        "the box repeats that of cell block 2, which could be split; only a box that cannot be split is written as "
        "several cell blocks"}},
      {volumeWith([](auto& b) { b.pop_back(); }),
       {"cut at a block boundary", nullptr, 1000, "cell block 4",
        "cut short: the file ends where this cell block should begin, before the cell blocks tile the domain (the "
        "next box in its bisection is x (0.5, 1) y (0, 1) z (0.5, 1))"}},
  };
  const ScratchDirectory scratch;
  for (const auto& [bytes, c] : cases) {
    SCOPED_TRACE(c.Name);
    FileReport report;
    // Files of these cases share one name and directory, each overwriting the one before.
    ASSERT_EQ(Inspect(scratch.Path, "volume.reh", bytes, report), InspectStatus::Violation);
    EXPECT_EQ(report.Fault.Offset, c.Offset);
    EXPECT_EQ(report.Fault.Record, c.Record);
    EXPECT_NE(report.Fault.Reason.find(c.Reason), std::string::npos) << report.Fault.Reason;
  }
  // A bound changed in one byte, even to a value a float comparison calls
  // equal (+0 to -0), is a box that the bisection does not give.
  ExpectFaults("volume.reh", VolumeOf(bisected),
               {
                   {"maximum x of quadrant 2 changed in one byte", [](Bytes& b) { b[864 + 8 + 6] ^= 0x08; }, 864 + 8,
                    "cell block 2", "the box's maximum x is 0.75, but the next box"},
                   {"minimum z of quadrant 3 made -0", [](Bytes& b) { b[932 + 32 + 7] = 0x80; }, 932 + 32,
                    "cell block 3", "the box's minimum z is -0, but the next box"},
               });
}

// A box written as several blocks: only one that cannot be split, after a
// full block, with at least one tetrahedron more. The domain x (0, inf) gives
// quadrant 1 x (0, inf), whose midpoint is inf: it cannot be split; a flat
// domain gives quadrants without room inside.
TEST(InspectTiling, ABoxIsRepeatedOnlyWhereTheConverterWritesItAsSeveralBlocks) {
  // The smallest and largest of two points make the domain: x from 0 to maximumX, y from 0 to
  // maximumY, z from 0 to 1. The first quadrant therefore ends at z = 0.5.
  const auto header = [](double maximumX, double maximumY) {
    return fixture::Header({MakePoint(0, 0, 0, 0, 0, 0, 0, 0), MakePoint(maximumX, maximumY, 1, 0, 0, 0, 0, 0)});
  };
  const double inf = INFINITY;
  // Quadrant 1 for an infinite maximum x. Half of infinity is infinity, which is the upper bound
  // itself and not strictly inside, so the box has no split.
  const TilingBox wide = {{0, inf, 0, 1, 0, 0.5}};
  // Quadrant 1 where y runs from 0 to 0. It cannot be split either, but no point can lie strictly
  // inside it, so there is nothing that a second block could list.
  const TilingBox flat = {{0, 0.5, 0, 0, 0, 0.5}};
  // Two blocks with the same box are given to one walk. The counts decide whether the second is
  // allowed: the first has to be full at 99999, and the second must not be empty.
  struct RepeatCase {
    const char* Name;
    Bytes Header;
    TilingBox Box;
    std::uint32_t FirstCount;
    std::uint32_t SecondCount;
    std::uint64_t Offset;  // of the second block's fault, which starts at 100; 0 for none
    const char* Reason;
  };
  const std::vector<RepeatCase> cases = {
      {"full, then the rest", header(inf, 1), wide, 99999, 7, 0, ""},
      {"full, then full", header(inf, 1), wide, 99999, 99999, 0, ""},
      {"not full before", header(inf, 1), wide, 99998, 7, 100, "which holds 99998 tetrahedra"},
      {"nothing left for the second", header(inf, 1), wide, 99999, 0, 148,
       "K = 0 in a block that repeats the box of cell block 0"},
      {"a box without room inside", header(1, 0), flat, 0, 0, 100, "inside which no point can lie"},
  };
  for (const RepeatCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The walk carries its position in the bisection from one block to the next, so each case
    // starts a new one from its own header.
    TilingWalk walk;
    StartTilingWalk(walk, c.Header.data());
    InspectFault fault;
    // The first block is the box that the bisection asks for, so it passes in all cases, even when
    // it is flat or not full. What its count means shows only when the next block repeats the box.
    ASSERT_EQ(CheckBlockBox(walk, 0, 0, c.Box.Bounds, c.FirstCount, fault), InspectStatus::Passed) << fault.Reason;
    // The second block is said to start at byte 100. A fault of the repeated box is reported
    // there, and a fault of its count at 100 + 48 = 148.
    const InspectStatus second = CheckBlockBox(walk, 1, 100, c.Box.Bounds, c.SecondCount, fault);
    if (c.Offset == 0) {
      EXPECT_EQ(second, InspectStatus::Passed) << fault.Reason;
      continue;
    }
    ASSERT_EQ(second, InspectStatus::Violation);
    EXPECT_EQ(fault.Offset, c.Offset);
    EXPECT_NE(fault.Reason.find(c.Reason), std::string::npos) << fault.Reason;
  }
}

// The bisection as the converter computes it: the longest extent (ties to x,
// then y), the midpoint as the sum's half or, where the sum overflows, the
// sum of the halves; no split where the midpoint is not strictly inside.
TEST(InspectTiling, SplitsAsTheConverterSplits) {
  const double max = 1.7976931348623157e308;
  // Axis 0 is x, 1 is y and 2 is z. Equal extents take the lowest of them, so a cube is cut in x
  // and the next box, with y and z tied at 2, in y.
  EXPECT_EQ(TilingSplitAxis({{0, 1, 0, 1, 0, 1}}), 0);
  EXPECT_EQ(TilingSplitAxis({{0, 1, 0, 2, 0, 2}}), 1);
  EXPECT_EQ(TilingSplitAxis({{0, 1, 0, 1, 0, 2}}), 2);
  EXPECT_EQ(TilingMidpoint(-max, max), 0);
  // max / 2 + max is infinity, so the halves are added instead: max / 4 + max / 2 = 0.75 max.
  EXPECT_EQ(TilingMidpoint(max / 2, max), 0.75 * max);
  TilingBox lower;
  TilingBox upper;
  // The extent max - (-max) overflows to infinity. It still counts as the longest, and the cut
  // comes out at 0.
  ASSERT_TRUE(SplitTilingBox({{-max, max, 0, 1, 0, 1}}, lower, upper));
  EXPECT_EQ(lower.Bounds[1], 0);
  EXPECT_EQ(upper.Bounds[0], 0);
  const double next = std::nextafter(1.0, 2.0);
  // There is no double between 1 and the next one up, so the midpoint rounds to one of the two
  // bounds.
  EXPECT_FALSE(SplitTilingBox({{1, next, 1, next, 1, next}}, lower, upper));
  // The longest extent, x, could be cut at 0.5, but the box is flat in z and has no room inside. A
  // NaN bound on any axis forbids the split in the same way, as the next line shows for z.
  EXPECT_FALSE(SplitTilingBox({{0, 1, 0, 1, 0, 0}}, lower, upper));
  EXPECT_FALSE(SplitTilingBox({{0, 1, 0, 1, 0, NAN}}, lower, upper));
}

// Dropping bytes from the end never leaves a file that passes: a cut between
// two cell blocks leaves boxes that do not tile the domain.
TEST(InspectFaults, EveryPrefixIsRejected) {
  // Tries each length from 0 up to one byte short of the whole file. For the volume this includes
  // 948, where quadrant 4's head is missing but the remaining blocks are complete, so only the
  // tiling can tell.
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  const Bytes surface = ValidSurface();
  const Bytes volume = ValidVolume();
  FileReport report;
  for (std::size_t length = 0; length < surface.size(); ++length) {
    EXPECT_EQ(Inspect(dir, "surface-0.reh", Bytes(surface.begin(), surface.begin() + length), report),
              InspectStatus::Violation)
        << length;
  }
  for (std::size_t length = 0; length < volume.size(); ++length) {
    EXPECT_EQ(Inspect(dir, "volume.reh", Bytes(volume.begin(), volume.begin() + length), report),
              InspectStatus::Violation)
        << length;
  }
}

// The reference is taken from a file that passed, and the other files of its directory have to
// carry the same header byte for byte.
TEST(InspectFaults, HeaderSharedByTheFilesOfADirectory) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  FileReport first;
  ASSERT_EQ(Inspect(dir, "surface-1.reh", ValidSurface(), first), InspectStatus::Passed);
  HeaderReference reference;
  reference.Path = "surface-1.reh";
  // The report keeps the raw header bytes. They are copied, so the reference does not depend on
  // the first report afterwards.
  std::copy(first.Header, first.Header + sizeof reference.Bytes, reference.Bytes);

  FileReport report;
  EXPECT_EQ(Inspect(dir, "surface-0.reh", ValidSurface(), report, &reference), InspectStatus::Passed);
  Bytes other = ValidSurface();
  // The maxima start at 4 + 9 x 8 = 76, and energy is the fifth value, 32 bytes on. In a
  // little-endian double, byte 7 holds the sign and the upper exponent bits.
  other[76 + 32 + 7] ^= 0x01;  // the top byte of the maximum Energy
  EXPECT_EQ(Inspect(dir, "surface-0.reh", other, report, &reference), InspectStatus::Violation);
  // The fault is placed at the first byte that differs, not at the start of the field. The reason
  // names the field.
  EXPECT_EQ(report.Fault.Offset, 76u + 32 + 7);
  EXPECT_NE(report.Fault.Reason.find("differs from the header of surface-1.reh in maximum Energy"),
            std::string::npos)
      << report.Fault.Reason;
}

// --- The .vtu export, read back with a small parser of its appended raw data ---

using vtu_reader::ParseVtu;
using vtu_reader::Values;
using vtu_reader::Vtu;

// Inspects before exporting, because WriteVtu takes the report of the checked file along with its
// path. The checks are EXPECT and not ASSERT, since a fatal assertion cannot be used in a function
// that returns a value.
Vtu ExportAndParse(const fs::path& dir, const std::string& name, const Bytes& bytes,
                   bool keepRepeats = false) {
  FileReport report;
  EXPECT_EQ(Inspect(dir, name, bytes, report), InspectStatus::Passed);
  std::string error;
  const auto vtuPath = dir / "out.vtu";
  EXPECT_TRUE(WriteVtu((dir / name).string(), report, vtuPath.string(), error, keepRepeats)) << error;
  return ParseVtu(fixture::ReadText(vtuPath));
}

TEST(InspectVtu, SurfaceAsTrianglesWithNormals) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  const Bytes bytes = ValidSurface();
  const Vtu vtu = ExportAndParse(dir, "surface-2.reh", bytes);
  EXPECT_EQ(vtu.Points, 4u);
  EXPECT_EQ(vtu.Cells, 3u);
  EXPECT_EQ(Values<double>(vtu.Arrays.at("Points")),
            (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0.5}));
  EXPECT_EQ(Values<double>(vtu.Arrays.at("Density")), (std::vector<double>{1.25, 1.5, 1.75, 2.0}));
  EXPECT_EQ(Values<double>(vtu.Arrays.at("Energy")), (std::vector<double>{10, 11, 12, 13}));
  EXPECT_EQ(vtu.Arrays.at("Momentum").Components, 3);
  EXPECT_EQ(Values<double>(vtu.Arrays.at("Momentum")),
            (std::vector<double>{3, 4, 12, 0, 0, 0, -1, 2, -2, 0.1, 0.2, 0.3}));
  // 9 + 16 + 144 = 169, whose root is exactly 13.
  EXPECT_EQ(Values<double>(vtu.Arrays.at("MomentumMagnitude"))[0], 13.0);
  EXPECT_EQ(Values<std::int64_t>(vtu.Arrays.at("connectivity")), (std::vector<std::int64_t>{0, 1, 2, 2, 1, 3, 3, 3, 0}));
  // An offset is the end of a cell's run in connectivity, so the first is 3 and not 0, and the
  // last equals the connectivity's length.
  EXPECT_EQ(Values<std::int64_t>(vtu.Arrays.at("offsets")), (std::vector<std::int64_t>{3, 6, 9}));
  // 5 is VTK's cell type for a triangle.
  EXPECT_EQ(Values<std::uint8_t>(vtu.Arrays.at("types")), (std::vector<std::uint8_t>{5, 5, 5}));
  // The normals exactly as the file holds them, bytes 12 to 36 of each triangle record.
  const std::string normals = vtu.Arrays.at("Normal").Data;
  // Three normals of three doubles. The size is asserted first because the loop reads 24 bytes
  // from each 24-byte step.
  ASSERT_EQ(normals.size(), 72u);
  for (int j = 0; j < 3; ++j) {
    // Compares bytes and not numbers, so that a change of rounding or of a zero's sign in the
    // export would show.
    EXPECT_EQ(0, std::memcmp(normals.data() + 24 * j, bytes.data() + SurfaceTriangles + 36 * j + 12, 24)) << j;
  }
}

// Tetrahedron (0, 1, 2, 3) is listed in three blocks: by default one cell, at
// its first listing; with every listing kept, the later two are duplicates.
TEST(InspectVtu, VolumeAsTetrahedraOnceOrEveryListingMarked) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  const Vtu vtu = ExportAndParse(dir, "volume.reh", ValidVolume());
  EXPECT_EQ(vtu.Points, 8u);
  EXPECT_EQ(vtu.Cells, 2u);
  const std::vector<double> points = Values<double>(vtu.Arrays.at("Points"));
  ASSERT_EQ(points.size(), 24u);
  // Values are interleaved per point: the z of point 5 is at 3 x 5 + 2.
  EXPECT_EQ(points[3 * 5 + 2], 0.3);
  // Energy is 2.5 + k, which is 9.5 for point 7. The y momentum is -k, which is -6 for point 6.
  EXPECT_EQ(Values<double>(vtu.Arrays.at("Energy"))[7], 9.5);
  EXPECT_EQ(Values<double>(vtu.Arrays.at("Momentum"))[3 * 6 + 1], -6.0);
  EXPECT_EQ(Values<std::int64_t>(vtu.Arrays.at("connectivity")), (std::vector<std::int64_t>{0, 1, 2, 3, 3, 4, 5, 0}));
  EXPECT_EQ(Values<std::int64_t>(vtu.Arrays.at("offsets")), (std::vector<std::int64_t>{4, 8}));
  // 10 is VTK's cell type for a tetrahedron.
  EXPECT_EQ(Values<std::uint8_t>(vtu.Arrays.at("types")), (std::vector<std::uint8_t>{10, 10}));
  // Both tetrahedra are first listed in quadrant 1, so both cells carry block 0.
  EXPECT_EQ(Values<std::int32_t>(vtu.Arrays.at("Block")), (std::vector<std::int32_t>{0, 0}));
  // The array that marks duplicates is left out when there are none to mark.
  EXPECT_EQ(vtu.Arrays.count("vtkGhostType"), 0u);

  const Vtu every = ExportAndParse(dir, "volume.reh", ValidVolume(), true);
  EXPECT_EQ(every.Cells, 4u);
  // Cells follow the order of the file: two from block 0, one from block 1 and one from block 2.
  EXPECT_EQ(Values<std::int64_t>(every.Arrays.at("connectivity")),
            (std::vector<std::int64_t>{0, 1, 2, 3, 3, 4, 5, 0, 0, 1, 2, 3, 0, 1, 2, 3}));
  EXPECT_EQ(Values<std::int64_t>(every.Arrays.at("offsets")), (std::vector<std::int64_t>{4, 8, 12, 16}));
  EXPECT_EQ(Values<std::int32_t>(every.Arrays.at("Block")), (std::vector<std::int32_t>{0, 0, 1, 2}));
  EXPECT_EQ(every.Arrays.at("vtkGhostType").Type, "UInt8");
  // 1 is VTK's mark for a duplicate cell. The first listing of a tetrahedron keeps 0.
  EXPECT_EQ(Values<std::uint8_t>(every.Arrays.at("vtkGhostType")), (std::vector<std::uint8_t>{0, 0, 1, 1}));
}

// A file changed after the check or while it is read is not trusted: the
// stream tells a rewrite, a cut and a growth from the file it opened.
TEST(InspectChanges, AFileChangedUnderTheReaderIsTold) {
  // Makes each change at two moments: while a stream is open, and between the check and the
  // export. Both have to notice it.
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  const fs::path path = dir / "volume.reh";
  const Bytes bytes = ValidVolume();
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"cut", [&] { fs::resize_file(path, 900); }},
      {"grown", [&] { fixture::WriteFile(path, Bytes(bytes.size() + 16, 0)); }},
      {"rewritten", [&] {
         // The same length, written a second later than the first version.
         fixture::WriteFile(path, bytes);
         // Moves the time on by hand, because a file system with coarse time stamps could give
         // both versions the same one, and the length does not differ.
         fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    fixture::WriteFile(path, bytes);
    ByteStream stream;
    std::string error;
    ASSERT_TRUE(OpenByteStream(stream, path.string(), error)) << error;
    // Shows that the stream reports no change by itself, so the next check really depends on the
    // change.
    EXPECT_TRUE(ByteStreamUnchanged(stream));
    change();
    EXPECT_FALSE(ByteStreamUnchanged(stream));

    // Puts the valid file back, since the change above has spoiled it and the inspection has to
    // pass before the export is tried.
    fixture::WriteFile(path, bytes);
    FileReport report;
    ASSERT_EQ(InspectFile(path.string(), nullptr, report), InspectStatus::Passed);
    change();
    EXPECT_FALSE(WriteVtu(path.string(), report, (dir / "out.vtu").string(), error));
    EXPECT_EQ(error, path.string() + ": changed after it was checked");
    // A refused export must not leave an output file behind.
    EXPECT_FALSE(fs::exists(dir / "out.vtu"));
  }
}

// --- The listings against the grid ---

TEST(ListingCounts, TheGridsTetrahedronCountOnlyFromTheVolumesOwnGrid) {
  // Shows that a grid's count is accepted only if its first number equals the volume's point count
  // and its coordinates equal the volume's. The coordinates are stored axis by axis: all x, then
  // all y, then all z.
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  // Two points, (0, 0, 0) and (1, 2, 3): the grid's coordinates follow its
  // header as "0 1", "0 2", "0 3".
  const std::vector<fixture::Point> points = {fixture::MakePoint(0, 0, 0, 1, 1, 0, 0, 0),
                                              fixture::MakePoint(1, 2, 3, 1, 1, 0, 0, 0)};
  // The volume has points but no cell blocks. It would not pass an inspection, but the comparison
  // with a grid needs only its points.
  const fs::path volume = dir / "volume.reh";
  fixture::WriteFile(volume, fixture::Volume(fixture::Header(points), points, {}));
  struct Case { const char* name; std::string text; bool read; std::uint32_t count; const char* error; };
  // In the third case 0x1F is 31, and 0x1.8p1 is 1.5 x 2 = 3, the z of the second point.
  // Coordinates must match to the last bit: 3.0000000000000004 is the double right after 3, and -0
  // is refused for 0. The first case stops being a grid after the last coordinate and is still
  // read, so nothing beyond that point is needed.
  const Case cases[] = {
      {"decimal, the rest of the file broken", "2 4 360\n0 1\n0 2\n0 3\nnot a number", true, 360, ""},
      {"white space and lines before and between", " \n\t2\r\n4\n\n 12 \n0 1 0 2 0 3", true, 12, ""},
      {"hexadecimal and octal, as the converter reads them", "0x2 010 0x1F 0 1 0 2 0 0x1.8p1", true, 31, ""},
      {"the largest count", "2 1 4294967295 0 1 0 2 0 3", true, 4294967295u, ""},
      {"two counts only", "2 4", false, 0, "does not begin with three counts"},
      {"a word among the counts", "2 four 360", false, 0, "does not begin with three counts"},
      {"a negative count", "2 4 -1", false, 0, "does not fit 32 bits"},
      {"a count beyond 32 bits", "2 4 4294967296", false, 0, "does not fit 32 bits"},
      {"another point count", "3 4 360 0 1 5 0 2 5 0 3 5", false, 0,
       "it holds 3 points, this file 2: it is another case's grid"},
      {"a coordinate a bit off", "2 4 360 0 1 0 2 0 3.0000000000000004", false, 0,
       "its z coordinate of point 2 is not this file's: it is another case's grid"},
      {"-0 for 0", "2 4 360 -0 1 0 2 0 3", false, 0, "its x coordinate of point 1 is not this file's"},
      {"coordinates cut short", "2 4 360 0 1 0 2 0", false, 0, "its z coordinate of point 2 cannot be read"},
  };
  for (const Case& c : cases) {
    const auto grid = dir / "city.fgrid";
    fixture::WriteFile(grid, Bytes(c.text.begin(), c.text.end()));
    // Starts from 0 in each round, so a count left by an earlier case cannot pass for this one's.
    std::uint32_t count = 0;
    std::string error;
    EXPECT_EQ(ReadGridTetraCount(grid.string(), volume.string(), 2, count, error), c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(count, c.count) << c.name;
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
  std::uint32_t count = 0;
  std::string error;
  // A grid that cannot be opened gives false and a message too.
  EXPECT_FALSE(ReadGridTetraCount((dir / "none" / "city.fgrid").string(), volume.string(), 2, count, error));
  EXPECT_FALSE(error.empty());
}

TEST(ListingCounts, TetrahedraListedNowhereComeWithTheReason) {
  VolumeSummary volume;  // 392 records, 92 of them repeats: 300 distinct tetrahedra
  volume.TetraRecords = 392;
  volume.ExtraListings = 92;
  // 392 - 92 = 300 distinct tetrahedra, and 360 - 300 = 60 are listed nowhere. The explanation
  // follows only when that number is not 0, as the next check shows.
  EXPECT_EQ(FormatListingCounts(volume, "c/city.fgrid", 360),
            "  grid tetrahedra 360 (header of c/city.fgrid), distinct ones listed 300, listed nowhere 60\n"
            "  A cell block lists a tetrahedron only when one of its corners lies strictly inside the block's box, "
            "so a tetrahedron whose corners all lie on the domain's outer faces or on cutting planes is listed in "
            "none.\n");
  EXPECT_EQ(FormatListingCounts(volume, "c/city.fgrid", 300),
            "  grid tetrahedra 300 (header of c/city.fgrid), distinct ones listed 300, listed nowhere 0\n");
  // A grid cannot hold fewer tetrahedra than the file lists, so 299 against 300 means that the
  // grid belongs to another volume. The subtraction would fall below zero here.
  EXPECT_NE(FormatListingCounts(volume, "c/city.fgrid", 299).find("not the one this file was converted from"),
            std::string::npos);
}

}  // namespace
