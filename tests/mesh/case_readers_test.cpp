/*
 * Runs the grid and flow readers on texts written to disk and compares the mesh, the progress
 * lines and the fault message with what each text should give. Tests go through CaseFiles, whose
 * Read writes a text to a file, opens it, passes it to a reader and returns a ReadResult; two
 * tests call ReadGrid directly because they need a file that Read cannot make. A flow is read into
 * a Mesh that a grid has already filled, since the reader compares the point count of the two. The
 * tests share one directory and two file names, so each read replaces the file of the one before.
 */
#include "mesh/case_readers.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#endif

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "mesh/text_cursor.h"
#include "scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// What one read left behind, gathered so that a test can check the fault, its wording and the
// progress lines after the file is closed.
struct ReadResult {
  ReadFault Fault = ReadFault::None;
  std::string Message;  // empty on success
  std::string Output;   // the progress lines the reader handed on, in order
};

// Case files in a temporary directory of the test program's own.
class CaseFiles : public testing::Test {
 public:
  // Runs once before the first test of the suite; PathOf gives a usable path only after this has
  // set Directory.
  static void SetUpTestSuite() { Directory = MakeTemporaryDirectory(); }
  static void TearDownTestSuite() { RemoveTree(Directory); }

  // The readers' messages open with the path they were given, so the expected messages build it
  // with this function too.
  static std::string PathOf(const char* name) { return Directory + "/" + name; }

  // Writes text as the named file, hands it to read and checks that the reader
  // closed it.
  template <typename ReadFunction>
  static ReadResult Read(const char* name, const std::string& text, ReadFunction read, Mesh& mesh) {
    // Binary mode keeps the bytes as written. In text mode Windows would turn each line feed into
    // two bytes, which would upset the CRLF cases and the expected file sizes.
    const std::string path = PathOf(name);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // These are EXPECT and not ASSERT checks because an ASSERT returns without a value, which a
    // function with a result does not allow.
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), out), text.size());
    std::fclose(out);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
#ifndef _WIN32
    // Taken before the read, because the reader closes the file and the stream pointer may not be
    // used after that.
    const int descriptor = fileno(file);
#endif
    ReadResult result;
    // The lines are joined without a separator, since each brings its own line break; the expected
    // texts can then be compared as one string.
    const ReadOutcome outcome = read(file, path.c_str(), mesh, [&result](const char* line) { result.Output += line; });
    result.Fault = outcome.Fault;
    result.Message = outcome.Message;
#ifdef _WIN32
    // Windows refuses to remove a file that is open.
    EXPECT_EQ(std::remove(path.c_str()), 0) << "the reader left the file open";
#else
    // F_GETFD fails with -1 on a descriptor that is no longer open, so any other result means the
    // reader did not close the file. Nothing here may open a file between the read and this check,
    // or the same number could be in use again.
    EXPECT_EQ(fcntl(descriptor, F_GETFD), -1) << "the reader left the file open";
#endif
    return result;
  }

  // Grid and Flow are static and public so that ExpectRefusals, which stands outside the fixture,
  // can call them and take them as plain function pointers.
  static ReadResult Grid(const std::string& text, Mesh& mesh) { return Read("city.fgrid", text, ReadGrid, mesh); }
  static ReadResult Flow(const std::string& text, Mesh& mesh) { return Read("city.fflow", text, ReadFlow, mesh); }

  // Static because the suite-wide set-up and the static helpers use it without a fixture object.
  static std::string Directory;
};

std::string CaseFiles::Directory;

// Four points, two triangles on surfaces 7 and 3, one tetrahedron.
const std::string GoodGrid =
    "4 2 1\n"
    "0.0 1.0 0.0 0.0\n"
    "0 0 1 -2.5e-1\n"
    "0 0 0 1e0\n"
    "1 2 3\n"
    "1 2 4\n"
    "7\n"
    "3\n"
    "1 2 3 4\n";

// The digit before the point is the column and the digit after it the point, so 3.4 is the y
// momentum of point 4. A value that lands in the wrong field or record shows at once where it came
// from.
const std::string GoodFlow =
    "4 0 0\n"
    "1.1 1.2 1.3 1.4\n"
    "2.1 2.2 2.3 2.4\n"
    "3.1 3.2 3.3 3.4\n"
    "4.1 4.2 4.3 4.4\n"
    "5.1 5.2 5.3 5.4\n";

// Builds the whole progress text of a grid read without faults. With "4 points, 2 Triangles, and
// 1" and "7" the first line ends in "and 1 Volume Tetrahedra" and the surface line says 7. Both
// arguments are text because the surface number can be shown as negative.
std::string GridLines(const char* counts, const char* surfaces) {
  // The first piece has to be a std::string, as two character pointers cannot be added.
  return std::string("File contains ") + counts +
         " Volume Tetrahedra\n"
         "Reading points...\n\tReading index 1/3\n\tReading index 2/3\n\tReading index 3/3\n"
         "Reading Faces...\n\tReading face IDs...\n\tThere are " +
         surfaces + " distinct surfaces\nReading Tetrahedra....\n";
}

// One line for each of the five columns of a flow file, in file order.
const char* const FlowLines =
    "Reading Density...\nReading X Momentum...\nReading Y Momentum...\nReading Z Momentum...\nReading Energy...\n";

// Follows one small grid through all its blocks: counts, three coordinate columns, triangle
// corners, surface ids and tetrahedron corners.
TEST_F(CaseFiles, ReadsAGridIntoTheRecords) {
  Mesh mesh;
  const ReadResult result = Grid(GoodGrid, mesh);
  ASSERT_EQ(result.Message, "");
  EXPECT_EQ(result.Output, GridLines("4 points, 2 Triangles, and 1", "7"));
  EXPECT_EQ(mesh.PointCount, 4u);
  EXPECT_EQ(mesh.TriangleCount, 2u);
  EXPECT_EQ(mesh.TetraCount, 1u);
  // The largest id, 7, and not the number of different ids, which is 2 here.
  EXPECT_EQ(mesh.MaxSurfaceId, 7u);
  // Columns: all x, then all y, then all z.
  EXPECT_EQ(mesh.Vertices[1].X, 1.0);
  EXPECT_EQ(mesh.Vertices[2].Y, 1.0);
  // The fourth number of the second column, written as -2.5e-1.
  EXPECT_EQ(mesh.Vertices[3].Y, -0.25);
  EXPECT_EQ(mesh.Vertices[3].Z, 1.0);
  EXPECT_EQ(mesh.Vertices[0].Z, 0.0);
  // Corners 0-based, in file order; ids in their own block.
  const Triangle& second = mesh.Triangles[1];
  // The file's second triangle is "1 2 4", which becomes 0, 1, 3 once each corner is lowered by
  // one.
  EXPECT_EQ(second.Pids[0], 0u);
  EXPECT_EQ(second.Pids[1], 1u);
  EXPECT_EQ(second.Pids[2], 3u);
  EXPECT_EQ(mesh.Triangles[0].SurfaceId, 7);
  EXPECT_EQ(second.SurfaceId, 3);
  EXPECT_EQ(mesh.Tetras[0].Pids[0], 0u);
  EXPECT_EQ(mesh.Tetras[0].Pids[3], 3u);
}

TEST_F(CaseFiles, ReadsAFlowIntoTheRecords) {
  Mesh mesh;
  // The grid has to come first: it creates the vertex records that the flow fills, and its point
  // count is the one that the flow header must match.
  ASSERT_EQ(Grid(GoodGrid, mesh).Message, "");
  const ReadResult result = Flow(GoodFlow, mesh);
  ASSERT_EQ(result.Message, "");
  EXPECT_EQ(result.Output, FlowLines);
  const Vertex& last = mesh.Vertices[3];
  // Exact comparison is right here, because the reader and the literal must both give the double
  // nearest to the decimal text.
  EXPECT_EQ(last.Density, 1.4);
  EXPECT_EQ(last.XMomentum, 2.4);
  EXPECT_EQ(last.YMomentum, 3.4);
  EXPECT_EQ(last.ZMomentum, 4.4);
  // Energy comes last in the file but stands after Density in the record.
  EXPECT_EQ(last.Energy, 5.4);
  EXPECT_EQ(mesh.Vertices[0].Density, 1.1);
  EXPECT_EQ(mesh.Vertices[0].Energy, 5.1);
}

struct GridCase {
  const char* Name;
  std::string Text;
  const char* Counts;    // as the count line shows them
  const char* Surfaces;  // as the surface line shows MaxSurfaceId
  // The maximum is taken over the ids as unsigned 32-bit values, so -1 counts as 0xFFFFFFFF and
  // outranks 4. The surface line shows the same bits as a signed number, hence "-1" in Surfaces.
  std::uint32_t MaxSurfaceId;
};

TEST_F(CaseFiles, ReadsGridsOfEveryShape) {
  // 0x10 is 16 points, which need 3 * 16 = 48 coordinates.
  std::string hexGrid = "0x10 0 0\n";
  for (int i = 0; i < 48; ++i) hexGrid += "0 ";
  // The edges of a valid grid: zero counts leave MaxSurfaceId at 0, a tetrahedron may name the
  // same point twice, and text behind the last needed number is ignored, as the "9 9 9" shows. The
  // lowest id, -2147483648, comes out as 0x80000000.
  const GridCase cases[] = {
      {"no points at all", "0 0 0\n", "0 points, 0 Triangles, and 0", "0", 0},
      {"no triangles", "3 0 1 0 0 0 0 0 0 0 0 0 1 2 3 3\n", "3 points, 0 Triangles, and 1", "0", 0},
      {"largest id, not a count", "3 3 0 0 0 0 0 0 0 0 0 0 1 2 3 1 2 3 1 2 3 2 5 3\n", "3 points, 3 Triangles, and 0",
       "5", 5},
      {"-1 beats every id", "3 2 0 0 0 0 0 0 0 0 0 0 1 2 3 1 2 3 4 -1\n", "3 points, 2 Triangles, and 0", "-1",
       0xFFFFFFFFu},
      {"hexadecimal count", hexGrid, "16 points, 0 Triangles, and 0", "0", 0},
      {"CRLF and trailing numbers", "3 1 0\r\n0 0 0\r\n0 0 0\r\n0 0 0\r\n1 2 3\r\n-2147483648\r\n9 9 9\r\n",
       "3 points, 1 Triangles, and 0", "-2147483648", 0x80000000u},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new mesh for each case, so that no maximum or array of the previous grid can make a case
    // pass.
    Mesh mesh;
    const ReadResult result = Grid(c.Text, mesh);
    EXPECT_EQ(result.Message, "");
    EXPECT_EQ(result.Output, GridLines(c.Counts, c.Surfaces));
    EXPECT_EQ(mesh.MaxSurfaceId, c.MaxSurfaceId);
  }
}

// Corners follow the C rules for prefixes: a leading 0 means octal, 0x hexadecimal, and a plus
// sign is allowed.
TEST_F(CaseFiles, ReadsCornersInEveryBase) {
  // Seventeen points are the fewest that make the corner "+17" valid.
  std::string text = "17 1 1\n";
  for (int column = 0; column < 3; ++column) {
    for (int point = 0; point < 17; ++point) text += "0 ";
    text += "\n";
  }
  // The triangle 010, 0x10, +17 is 8, 16, 17, stored as 7, 15, 16. The tetrahedron 0x1, 07, 0X0a,
  // 017 is 1, 7, 10, 15, stored as 0, 6, 9, 14.
  text += "010 0x10 +17\n-0\n0x1 07 0X0a 017\n";
  Mesh mesh;
  // "-0" is a surface id of 0.
  ASSERT_EQ(Grid(text, mesh).Message, "");
  EXPECT_EQ(mesh.Triangles[0].Pids[0], 7u);
  EXPECT_EQ(mesh.Triangles[0].Pids[1], 15u);
  EXPECT_EQ(mesh.Triangles[0].Pids[2], 16u);
  EXPECT_EQ(mesh.Triangles[0].SurfaceId, 0);
  const std::uint32_t tetra[4] = {0, 6, 9, 14};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(mesh.Tetras[0].Pids[c], tetra[c]);
}

// Corner lines of every shape, each followed by a plain record and plenty of
// text, so that the usual record shape is tried first and must hand anything
// else on whole: the values or the message are those of any other place.
TEST_F(CaseFiles, ReadsCornerLinesOfEveryShapeWithTextBehindThem) {
  // One way to write the first tetrahedron, with either the corners it gives or the end of the
  // message that refuses it; an empty Message marks a line that must be accepted.
  struct CornerCase {
    const char* Name;
    const char* Line;
    std::uint32_t Pids[4];  // 0-based, when Message is empty
    const char* Message;
  };
  // A number ends at the first character that cannot belong to it, so "4x" gives corner 4 and the
  // fault falls on the next tetrahedron, which finds "x". In the same way "2.5" gives corner 2 and
  // leaves ".5" for corner 3. "00000017" is octal 15 and is stored as 14, so leading zeros are not
  // just padding.
  const CornerCase cases[] = {
      {"plain", "1 2 3 4", {0, 1, 2, 3}, ""},
      {"largest point numbers", "17 16 15 14", {16, 15, 14, 13}, ""},
      {"every kind of white space", "1\t2\r\n3\v\f4", {0, 1, 2, 3}, ""},
      {"long runs of white space", "1                    2                              3\n\n\n\n4", {0, 1, 2, 3}, ""},
      {"bases and a sign", "010 0x10 +17 07", {7, 15, 16, 6}, ""},
      {"eight digits with leading zeros", "00000017 2 3 4", {14, 1, 2, 3}, ""},
      {"above the point count", "1 2 3 18", {}, "corner 4 of tetrahedron 1 of 2 to be a point number from 1 to 17, found \"18\""},
      {"zero", "1 0 3 4", {}, "corner 2 of tetrahedron 1 of 2 to be a point number from 1 to 17, found \"0\""},
      {"eight digits", "12345678 1 1 1", {}, "corner 1 of tetrahedron 1 of 2 to be a point number from 1 to 17, found \"12345678\""},
      {"negative", "1 2 -3 4", {}, "corner 3 of tetrahedron 1 of 2 to be a point number from 1 to 17, found \"-3\""},
      {"letters behind the digits", "1 2 3 4x", {}, "corner 1 of tetrahedron 2 of 2, found \"x\""},
      {"a real", "1 2.5 3 4", {}, "corner 3 of tetrahedron 1 of 2, found \".5\""},
  };
  // Seventeen points and two tetrahedra: the first is the line under test and the second the plain
  // record behind it.
  std::string points = "17 0 2\n";
  for (int column = 0; column < 3; ++column) points += "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
  for (const CornerCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Mesh mesh;
    // The 64 blanks only lengthen the file; they add no number.
    const ReadResult result = Grid(points + c.Line + "\n5 6 7 8\n" + std::string(64, ' '), mesh);
    if (c.Message[0] == '\0') {
      ASSERT_EQ(result.Message, "");
      for (int k = 0; k < 4; ++k) EXPECT_EQ(mesh.Tetras[0].Pids[k], c.Pids[k]) << k;
      // "5 6 7 8" must come out as 4, 5, 6, 7. This proves that the first record took its own four
      // numbers and left the reader exactly behind them.
      for (int k = 0; k < 4; ++k) EXPECT_EQ(mesh.Tetras[1].Pids[k], 4u + k) << k;
    } else {
      const std::string text = result.Message;
      // ": expected " is 11 characters long, so this drops the path and the line number and
      // compares what follows.
      EXPECT_EQ(text.substr(text.find(": expected ") + 11), c.Message);
    }
  }
}

// Flow values may be infinite or NaN, unlike coordinates, which are refused when they are not
// finite.
TEST_F(CaseFiles, KeepsNonFiniteFlowValues) {
  Mesh mesh;
  ASSERT_EQ(Grid("1 0 0\n0 0 0\n", mesh).Message, "");
  // After the header 1 0 0 come the five values of the one point; 1e999 is past the range of a
  // double and is kept as infinity, with its sign.
  ASSERT_EQ(Flow("1 0 0 inf -INFINITY nan 1e999 -1e999\n", mesh).Message, "");
  EXPECT_EQ(mesh.Vertices[0].Density, INFINITY);
  EXPECT_EQ(mesh.Vertices[0].XMomentum, -INFINITY);
  // NaN is not equal to itself, so an equality check would fail even on the right value.
  EXPECT_TRUE(std::isnan(mesh.Vertices[0].YMomentum));
  EXPECT_EQ(mesh.Vertices[0].ZMomentum, INFINITY);
  EXPECT_EQ(mesh.Vertices[0].Energy, -INFINITY);
}

// Hexadecimal reals in both files, as strtod reads them; "0x1.8p3-2" is two.
TEST_F(CaseFiles, ReadsHexadecimalReals) {
  Mesh mesh;
  // "0x1.8p3-2" splits into 1.5 * 8 = 12 and -2, as the exponent ends before the minus sign. In
  // the next column -0X.8P-1 is -0.5 / 2 = -0.25.
  ASSERT_EQ(Grid("2 0 0\n0x1.8p3-2\n0x1F -0X.8P-1\n-0x0 0x1p-1074\n", mesh).Message, "");
  EXPECT_EQ(mesh.Vertices[0].X, 12.0);
  EXPECT_EQ(mesh.Vertices[1].X, -2.0);
  EXPECT_EQ(mesh.Vertices[0].Y, 31.0);
  EXPECT_EQ(mesh.Vertices[1].Y, -0.25);
  // -0.0 equals 0.0 in a comparison, so only the sign bit shows that the minus of "-0x0" was kept.
  EXPECT_TRUE(std::signbit(mesh.Vertices[0].Z));
  EXPECT_EQ(mesh.Vertices[1].Z, std::numeric_limits<double>::denorm_min());
  // The header is 2, 0x0, 0; then come five pairs of values, one pair to a column. 0x1p1024 is the
  // first power of two past the doubles and becomes infinity.
  ASSERT_EQ(Flow("2 0x0 0 0x1p1024 -0x1P+1024 0x.8 0xA 0x1.000000000000080000001p0 0 0X10 1e1 0x1p-3 0x1p-2", mesh)
                .Message,
            "");
  EXPECT_EQ(mesh.Vertices[0].Density, INFINITY);
  EXPECT_EQ(mesh.Vertices[1].Density, -INFINITY);
  EXPECT_EQ(mesh.Vertices[0].XMomentum, 0.5);
  EXPECT_EQ(mesh.Vertices[1].XMomentum, 10.0);
  // The 8 is the fourteenth digit behind the point and stands for half of the last bit of a
  // double. Alone it would be a tie and round to the even 1.0; the far 1 behind it lifts the value
  // above the tie, so it must round up by 2^-52.
  EXPECT_EQ(mesh.Vertices[0].YMomentum, 1.0 + std::ldexp(1.0, -52));
  EXPECT_EQ(mesh.Vertices[1].ZMomentum, 10.0);
  EXPECT_EQ(mesh.Vertices[1].Energy, 0.25);
}

// Only the first header number has to match the grid. The other two have to be integers, but their
// size does not matter, not even past 64 bits.
TEST_F(CaseFiles, ReadsEveryFlowHeaderThatMatchesTheGrid) {
  std::string grid = "100 0 0\n";
  for (int i = 0; i < 300; ++i) grid += "1 ";
  Mesh mesh;
  ASSERT_EQ(Grid(grid, mesh).Message, "");
  std::string values;
  // The values 0 to 499 run through the five columns of 100, so value number 100 * column + point
  // has to land in that field of that point. Ten go on a line, with CRLF breaks.
  for (int i = 0; i < 500; ++i) values += std::to_string(i) + (i % 10 == 9 ? "\r\n" : " ");
  for (const char* header : {"100 0 0\n", "100 7 -3\n", "0x64 0x7 -03\n", "100 99999999999999999999 -0x123456789ab\n"}) {
    SCOPED_TRACE(header);
    // Text behind the last energy is ignored, whether it is numbers or words.
    const ReadResult result = Flow(header + values + "1 2 3 trailing words", mesh);
    EXPECT_EQ(result.Message, "");
    EXPECT_EQ(result.Output, FlowLines);
    EXPECT_EQ(mesh.Vertices[99].Density, 99.0);
    EXPECT_EQ(mesh.Vertices[0].XMomentum, 100.0);
    EXPECT_EQ(mesh.Vertices[99].Energy, 499.0);
  }
}

// A flow of another size must leave the flow values already in the mesh as they were.
TEST_F(CaseFiles, RefusesAFlowOfAnotherPointCountBeforeReadingIt) {
  Mesh mesh;
  ASSERT_EQ(Grid(GoodGrid, mesh).Message, "");
  // A value that GoodFlow does not contain, so that any write to the densities would show.
  for (int i = 0; i < 4; ++i) mesh.Vertices[i].Density = -7.0;
  // More points, fewer points and none at all are refused alike; a longer file is not cut down to
  // fit the grid.
  for (const char* header : {"5 0 0\n", "3 0 0\n", "0 0 0\n"}) {
    SCOPED_TRACE(header);
    // The first 6 characters of GoodFlow are its header line "4 0 0" with the line break; the
    // values stay whole.
    const ReadResult result = Flow(header + GoodFlow.substr(6), mesh);
    EXPECT_EQ(result.Message, "This fflow file doesn't match the fgrid file!");
    EXPECT_EQ(result.Fault, ReadFault::CountMismatch);
    // The counts are compared before the first column starts, so no progress line has been handed
    // on.
    EXPECT_EQ(result.Output, "");
    EXPECT_EQ(mesh.Vertices[0].Density, -7.0);
  }
}

// A grid past the read buffer's size, one coordinate per line and with a token
// across the buffer's end, so that it is read in several blocks.
TEST_F(CaseFiles, ReadsAGridLargerThanTheReadBuffer) {
  const std::uint32_t points = 300000;
  // Enough tetrahedra that counts of line breaks fall due among them.
  const std::uint32_t tetras = 20000;
  std::string body = std::to_string(points) + " 0 " + std::to_string(tetras) + "\n";
  for (int column = 0; column < 3; ++column)
    for (std::uint32_t i = 0; i < points; ++i) body += std::to_string(i + column) + ".0625\n";
  // Stops one tetrahedron short: the last is added below, once whole and once broken, so that the
  // two texts differ only in their final line.
  for (std::uint32_t i = 1; i < tetras; ++i) body += "1 2 3 " + std::to_string(i) + "\n";
  // If the block size ever grows past this text, the test fails here and does not quietly stop
  // covering a read in several blocks.
  ASSERT_GT(body.size(), DefaultBlockSize);
  // Shift the text until a token spans the first block's end.
  std::size_t shift = 0;
  // With shift blanks in front, body[DefaultBlockSize - 1 - shift] is the last byte of the first
  // block and the next one opens the second. Both must belong to a token for it to span the end.
  // The cast is needed because isspace is undefined for a negative char.
  while (std::isspace(static_cast<unsigned char>(body[DefaultBlockSize - 1 - shift])) ||
         std::isspace(static_cast<unsigned char>(body[DefaultBlockSize - shift])))
    ++shift;
  // Blanks in front move the text without adding a line, so the line numbers stay as counted.
  const std::string text = std::string(shift, ' ') + body;
  const std::uint64_t lines = 1 + 3 * std::uint64_t{points} + tetras - 1;

  Mesh mesh;
  const ReadResult good = Grid(text + "1 2 3 300000\n", mesh);
  ASSERT_EQ(good.Message, "");
  for (std::uint32_t i = 0; i < points; ++i) {
    // 0.0625 is 1/16, which a double holds exactly, as it does the sums, so the comparison needs
    // no tolerance.
    ASSERT_EQ(mesh.Vertices[i].X, i + 0.0625) << i;
    ASSERT_EQ(mesh.Vertices[i].Y, i + 1.0625) << i;
    ASSERT_EQ(mesh.Vertices[i].Z, i + 2.0625) << i;
  }
  for (std::uint32_t i = 1; i < tetras; ++i) ASSERT_EQ(mesh.Tetras[i - 1].Pids[3], i - 1) << i;
  EXPECT_EQ(mesh.Tetras[tetras - 1].Pids[3], points - 1);

  // The fault is in the very last number, so its line number is right only if the line breaks of
  // all blocks before it were counted.
  const ReadResult bad = Grid(text + "1 2 3 x4\n", mesh);
  EXPECT_EQ(bad.Message, PathOf("city.fgrid") + ", line " + std::to_string(lines + 1) +
                             ": expected corner 4 of tetrahedron 20000 of 20000, found \"x4\"");
}

// A case as Fortran programs write one: reals "%15.7E" five a line,
// integers "%10d" eight a line, each array starting a line of its own. Long
// enough that the readers' fast paths take it; the reals read as strtod
// reads them, and a fault deep inside is refused where it stands, with the
// line and the words of the general path.
TEST_F(CaseFiles, ReadsCasesWrittenAsFortranWritesThem) {
  const std::uint32_t points = 20000;
  const std::uint32_t tetras = 30000;
  // Gives both signs and scales from 2^-30 to 2^30, so that the printed reals vary in their
  // exponents as well as their digits.
  auto value = [](std::uint32_t i, int column) {
    return std::ldexp(std::sin(i * 0.37 + column), static_cast<int>(i % 61) - 30);
  };
  std::vector<std::string> lines;
  // Adds count numbers to lines, perLine to a line, and ends the line after the last number even
  // when it is not full, so the next array starts on a new line.
  auto array = [&lines](std::uint32_t count, int perLine, auto put) {
    std::string line;
    for (std::uint32_t i = 0; i < count; ++i) {
      line += put(i);
      if ((i + 1) % perLine == 0 || i + 1 == count) {
        lines.push_back(line);
        line.clear();
      }
    }
  };
  // A sign, eight digits, the point and a two-digit exponent take 14 characters at most, so a
  // field of 15 keeps at least one blank between neighbours.
  auto real = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%15.7E", v);
    return std::string(text);
  };
  auto integer = [](std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%10u", v);
    return std::string(text);
  };
  lines.push_back(std::to_string(points) + " 0 " + std::to_string(tetras));
  for (int column = 0; column < 3; ++column)
    array(points, 5, [&](std::uint32_t i) { return real(value(i, column)); });
  // The corners spread over the points 1 to 20000. The largest product, 119999 * 7919, is about
  // 950 million and fits in 32 bits. Eight corners a line put two tetrahedra on each line.
  array(4 * tetras, 8, [&](std::uint32_t k) { return integer(1 + (k * 7919u + k / 4) % points); });
  // Joins the lines to one file text with the given line replaced. An index equal to the number of
  // lines matches none and gives the text unchanged.
  auto text = [&lines](std::size_t line, const std::string& replaced) {
    std::string all;
    for (std::size_t k = 0; k < lines.size(); ++k) all += (k == line ? replaced : lines[k]) + "\n";
    return all;
  };

  Mesh mesh;
  const ReadResult good = Grid(text(lines.size(), ""), mesh);
  ASSERT_EQ(good.Message, "");
  for (std::uint32_t i = 0; i < points; ++i) {
    // Compared with the printed text read back, not with value() itself, because printing keeps
    // only eight significant digits.
    ASSERT_EQ(mesh.Vertices[i].X, std::strtod(real(value(i, 0)).c_str(), nullptr)) << i;
    ASSERT_EQ(mesh.Vertices[i].Z, std::strtod(real(value(i, 2)).c_str(), nullptr)) << i;
  }
  for (std::uint32_t k = 0; k < 4 * tetras; ++k)
    ASSERT_EQ(mesh.Tetras[k / 4].Pids[k % 4], (k * 7919u + k / 4) % points) << k;

  // Point 1503's y coordinate, the third on its line.
  const std::size_t yLine = 1 + points / 5 + 1502 / 5;
  // With 1502 as the 0-based index, the line index is 1 + 4000 + 300 = 4301 and the field starts
  // at 15 * 2 = 30.
  const std::size_t yColumn = 15 * (1502 % 5);
  std::string broken = lines[yLine];
  struct Fault {
    const char* Name;
    std::string Token;
    ReadFault Kind;
    std::string Message;
  };
  // As scanf reads them, "1.2345678E+0x" is the real 1.2345678E+0 and then
  // "x", and "1.2345678D+00" is 1.2345678 and then "D+00": the next
  // point's coordinate is refused.
  const Fault faults[] = {
      {"exponent run into a letter", "  1.2345678E+0x", ReadFault::Syntax,
       "expected y coordinate of point 1504 of 20000, found \"x\""},
      {"a D for the exponent", "  1.2345678D+00", ReadFault::Syntax,
       "expected y coordinate of point 1504 of 20000, found \"D+00\""},
      {"exponent without digits", "    1.2345678E+", ReadFault::Syntax,
       "expected y coordinate of point 1503 of 20000, found \"1.2345678E+\""},
      {"exponent past the doubles", "  1.2345678E+999", ReadFault::OutOfRange,
       "expected y coordinate of point 1503 of 20000 to be finite, found \"1.2345678E+999\""},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.Name);
    std::string line = broken;
    // Replaces exactly one 15-character field. The token with E+999 is one character longer and
    // moves the rest of the line, which does no harm as numbers are split at blanks.
    line.replace(yColumn, 15, fault.Token);
    Mesh faulty;
    const ReadResult result = Grid(text(yLine, line), faulty);
    EXPECT_EQ(result.Message, PathOf("city.fgrid") + ", line " + std::to_string(yLine + 1) + ": " + fault.Message);
    EXPECT_EQ(result.Fault, fault.Kind);
  }
}

// Every prefix that lacks a number is refused, without a read or
// a write outside the arrays (the sanitizer build watches that).
TEST_F(CaseFiles, RefusesEveryTruncatedCase) {
  // The last number is whole from its first character on.
  const std::size_t gridEnd = GoodGrid.find_last_of(" \n", GoodGrid.size() - 2) + 2;
  // GoodGrid is 70 characters long and its last number is one digit, so lengths 69 and 70 are
  // accepted and 0 to 68 refused.
  for (std::size_t length = 0; length <= GoodGrid.size(); ++length) {
    Mesh mesh;
    const ReadResult result = Grid(GoodGrid.substr(0, length), mesh);
    EXPECT_EQ(result.Message.empty(), length >= gridEnd) << length << ": " << result.Message;
  }
  // The last flow value is "5.4", and its prefixes "5" and "5." are numbers too. A file cut inside
  // it is therefore accepted, from length 83 of 86 on.
  const std::size_t flowEnd = GoodFlow.find_last_of(" \n", GoodFlow.size() - 2) + 2;
  for (std::size_t length = 0; length <= GoodFlow.size(); ++length) {
    Mesh mesh;
    // Each flow needs a grid in its mesh first, and a new mesh keeps the prefixes independent of
    // each other.
    ASSERT_EQ(Grid(GoodGrid, mesh).Message, "");
    const ReadResult result = Flow(GoodFlow.substr(0, length), mesh);
    EXPECT_EQ(result.Message.empty(), length >= flowEnd) << length << ": " << result.Message;
  }
}

// One text that a reader must refuse, with the fault and the message it must give.
struct Refusal {
  const char* Name;
  std::string Text;
  ReadFault Fault;
  std::string Message;  // after the file's name, or whole where it does not name it
};

// Reads each text into a new mesh and compares fault and message. A grid that is not empty is read
// first, as flows need; the grid tests pass an empty one. The range is given by pointers so that
// tables of different length can share the function.
void ExpectRefusals(const Refusal* begin, const Refusal* end, const char* fileName,
                    ReadResult (*read)(const std::string&, Mesh&), const std::string& grid) {
  for (const Refusal* r = begin; r != end; ++r) {
    SCOPED_TRACE(r->Name);
    Mesh mesh;
    if (!grid.empty()) {
      ASSERT_EQ(CaseFiles::Grid(grid, mesh).Message, "");
    }
    const ReadResult result = read(r->Text, mesh);
    const std::string expected = r->Message[0] == ',' ? fileName + r->Message : r->Message;
    EXPECT_EQ(result.Message, expected);
    EXPECT_EQ(result.Fault, r->Fault);
  }
}

TEST_F(CaseFiles, RefusesMalformedGrids) {
  const std::string big = "4294967295 0 0\n";
  const std::string points3 = "3 0 1\n0 0 0\n0 0 0\n0 0 0\n";
  // The least size allows one character a number and one between neighbours: 1 point, 2 triangles
  // and 3 tetrahedra are 3 + 3 + 8 + 12 = 26 numbers, so 26 + 25 = 51 bytes. Cases meant to fail
  // later must be at least that long, hence the blanks in some. A final line break starts no new
  // line for the end of the file, but blanks behind it do. The corner 4294967297 is 2^32 + 1 and
  // would pass as point 1 if cut to 32 bits.
  const Refusal refusals[] = {
      {"empty file", "", ReadFault::CutShort, ", line 1: expected the number of points, found end of file"},
      {"header cut short", "3 1", ReadFault::CutShort, ", line 1: expected the number of tetrahedra, found end of file"},
      {"word for a count", "\n\nthree 1 1", ReadFault::Syntax, ", line 3: expected the number of points, found \"three\""},
      {"negative count", "3 -1 0", ReadFault::OutOfRange, ", line 1: expected the number of triangles from 0 to 4294967295, found \"-1\""},
      {"count over 32 bits", "0 0\n4294967296",
       ReadFault::OutOfRange, ", line 2: expected the number of tetrahedra from 0 to 4294967295, found \"4294967296\""},
      {"hexadecimal count over 32 bits", "0x100000000 0 0",
       ReadFault::OutOfRange, ", line 1: expected the number of points from 0 to 4294967295, found \"0x100000000\""},
      {"count too large for the file", big,
       ReadFault::FileTooSmall, ", line 1: the header announces 4294967295 points, 0 triangles and 0 tetrahedra, which need at least "
       "25769803775 bytes, but the file holds only 15 bytes"},
      {"all counts too large", std::string("1\n2\n3\n").append(20, ' '),
       ReadFault::FileTooSmall, ", line 3: the header announces 1 points, 2 triangles and 3 tetrahedra, which need at least 51 bytes, "
       "but the file holds only 26 bytes"},
      {"word for a coordinate", "2 0 0\n1.0 2.0\n3.0 x\n",
       ReadFault::Syntax, ", line 3: expected y coordinate of point 2 of 2, found \"x\""},
      {"file ends in the coordinates", "2 0 0\n1.0 2.0\n3.0 4.0\n5.0\n",
       ReadFault::CutShort, ", line 4: expected z coordinate of point 2 of 2, found end of file"},
      {"file ends without a line break", "1 0 0\n1.0 2.0",
       ReadFault::CutShort, ", line 2: expected z coordinate of point 1 of 1, found end of file"},
      {"sign after plus", "1 0 0 +-1 0 0", ReadFault::Syntax, ", line 1: expected x coordinate of point 1 of 1, found \"+-1\""},
      {"overflowing coordinate", "1 0 0\n0 1e999 0\n",
       ReadFault::OutOfRange, ", line 2: expected y coordinate of point 1 of 1 to be finite, found \"1e999\""},
      {"infinite coordinate", "1 0 0\n0 0 -Infinity\n",
       ReadFault::OutOfRange, ", line 2: expected z coordinate of point 1 of 1 to be finite, found \"-Infinity\""},
      // A NaN coordinate would make the domain box NaN, and no point would
      // lie in any cell block.
      {"NaN coordinate", "1 0 0\n0\n0\n-NaN\n", ReadFault::OutOfRange, ", line 4: expected z coordinate of point 1 of 1 to be finite, found \"-NaN\""},
      {"NaN with characters for a coordinate", "2 0 0\n1 nan(0x7)\n0 0\n0 0\n",
       ReadFault::OutOfRange, ", line 2: expected x coordinate of point 2 of 2 to be finite, found \"nan(0x7)\""},
      {"overflowing hexadecimal coordinate", "1 0 0\n0 0x1p1024 0\n",
       ReadFault::OutOfRange, ", line 2: expected y coordinate of point 1 of 1 to be finite, found \"0x1p1024\""},
      // Numbers begun and left unfinished are refused where they stand, also
      // as the last number that the file needs.
      {"exponent without digits", "2 0 0\n1e 2\n0 0 0 0\n",
       ReadFault::Syntax, ", line 2: expected x coordinate of point 1 of 2, found \"1e\""},
      {"exponent sign without digits, last", "1 0 0\n0 0 1e+\n",
       ReadFault::Syntax, ", line 2: expected z coordinate of point 1 of 1, found \"1e+\""},
      {"bare 0x for a coordinate", "2 0 0\n0 0x 0 0 0 0\n",
       ReadFault::Syntax, ", line 2: expected x coordinate of point 2 of 2, found \"0x\""},
      {"binary exponent without digits", "1 0 0\n0x1p 0 0\n",
       ReadFault::Syntax, ", line 2: expected x coordinate of point 1 of 1, found \"0x1p\""},
      {"infinity cut short", "1 0 0\n0 infin 0\n",
       ReadFault::Syntax, ", line 2: expected y coordinate of point 1 of 1, found \"infin\""},
      {"bare 0x for the last corner", "3 0 1\n0 0 0\n0 0 0\n0 0 0\n1 2 3 0x\n",
       ReadFault::Syntax, ", line 5: expected corner 4 of tetrahedron 1 of 1, found \"0x\""},
      {"corner 0", "3 1 0\n0 0 0\n0 0 0\n0 0 0\n1 2 0\n7\n",
       ReadFault::OutOfRange, ", line 5: expected corner 3 of triangle 1 of 1 to be a point number from 1 to 3, found \"0\""},
      {"corner N + 1", points3 + "1 2 3 4\n",
       ReadFault::OutOfRange, ", line 5: expected corner 4 of tetrahedron 1 of 1 to be a point number from 1 to 3, found \"4\""},
      {"negative corner", points3 + "1 -2 3 1\n",
       ReadFault::OutOfRange, ", line 5: expected corner 2 of tetrahedron 1 of 1 to be a point number from 1 to 3, found \"-2\""},
      {"corner over 64 bits", points3 + "99999999999999999999999 1 1 1\n",
       ReadFault::OutOfRange, ", line 5: expected corner 1 of tetrahedron 1 of 1 to be a point number from 1 to 3, found "
       "\"99999999999999999999999\""},
      {"corner that wraps to a point in 32 bits", points3 + "4294967297 1 1 1\n",
       ReadFault::OutOfRange, ", line 5: expected corner 1 of tetrahedron 1 of 1 to be a point number from 1 to 3, found "
       "\"4294967297\""},
      {"corner without points", "0 1 0\n1 2 3\n7          \n",
       ReadFault::OutOfRange, ", line 2: expected corner 1 of triangle 1 of 1, found \"1\", but the grid has no points"},
      {"word for a corner", points3 + "1 2 3 four\n", ReadFault::Syntax, ", line 5: expected corner 4 of tetrahedron 1 of 1, found \"four\""},
      {"real for a corner", points3 + "1.5 2 3 4\n", ReadFault::Syntax, ", line 5: expected corner 2 of tetrahedron 1 of 1, found \".5\""},
      {"file ends in the tetrahedra", "3 0 2\n0 0 0\n0 0 0\n0 0 0\n1 2 3 1\n1\n2\n3\n                   ",
       ReadFault::CutShort, ", line 9: expected corner 4 of tetrahedron 2 of 2, found end of file"},
      {"surface id over 32 bits", "3 2 0\n0 0 0 0 0 0 0 0 0\n1 2 3 1 2 3\n1\n2147483648\n",
       ReadFault::OutOfRange, ", line 5: expected surface id of triangle 2 of 2 from -2147483648 to 2147483647, found \"2147483648\""},
      {"surface id under 32 bits", "3 1 0\n0 0 0 0 0 0 0 0 0\n1 2 3\n-2147483649\n",
       ReadFault::OutOfRange, ", line 4: expected surface id of triangle 1 of 1 from -2147483648 to 2147483647, found \"-2147483649\""},
      {"word for a surface id", "3 1 0\n0 0 0 0 0 0 0 0 0\n1 2 3\nwall\n",
       ReadFault::Syntax, ", line 4: expected surface id of triangle 1 of 1, found \"wall\""},
      {"long token", std::string("1 0 0\n").append(45, '#') + "\n",
       ReadFault::Syntax, std::string(", line 2: expected x coordinate of point 1 of 1, found \"").append(40, '#') + "...\""},
      {"bytes outside printable ASCII", "1 0 0\r\n\x01\xE9t\xE9\r\n",
       ReadFault::Syntax, ", line 2: expected x coordinate of point 1 of 1, found \"\\x01\\xE9t\\xE9\""},
  };
  ExpectRefusals(std::begin(refusals), std::end(refusals), PathOf("city.fgrid").c_str(), Grid, "");
}

TEST_F(CaseFiles, RefusesMalformedFlows) {
  // Two points at the origin; the flow cases depend only on the count.
  const std::string grid = "2 0 0\n0 0 0 0 0 0\n";
  // The order of the checks shows in the faults: the whole header is read first, so "3 0 x" is a
  // syntax fault; then the counts are compared, so the short "3 0 0" is a mismatch; only then is
  // the size tested. Two points need 3 + 10 numbers, so 13 + 12 = 25 bytes, which is why the file
  // that ends in the x momentum is filled up with blanks.
  const Refusal refusals[] = {
      {"empty file", "", ReadFault::CutShort, ", line 1: expected the number of points, found end of file"},
      {"point count over 32 bits", "4294967298 0 0",
       ReadFault::OutOfRange, ", line 1: expected the number of points from 0 to 4294967295, found \"4294967298\""},
      {"negative point count", "-2 0 0", ReadFault::OutOfRange, ", line 1: expected the number of points from 0 to 4294967295, found \"-2\""},
      {"second header word", "2 a 0", ReadFault::Syntax, ", line 1: expected the second header integer, found \"a\""},
      {"third header real", "2 0\n.5", ReadFault::Syntax, ", line 2: expected the third header integer, found \".5\""},
      {"header cut short", "2 0", ReadFault::CutShort, ", line 1: expected the third header integer, found end of file"},
      {"mismatch before the header's end", "3 0 x", ReadFault::Syntax, ", line 1: expected the third header integer, found \"x\""},
      {"mismatch", "3 0 0", ReadFault::CountMismatch, "This fflow file doesn't match the fgrid file!"},
      {"count too large for the file", "2\n0 0\n",
       ReadFault::FileTooSmall, ", line 1: the header announces 2 points, which need at least 25 bytes, but the file holds only 6 bytes"},
      {"word for a density", "2 0 0\n1.0 one 2.0 2.0 3.0 3.0 4.0 4.0 5.0 5.0\n",
       ReadFault::Syntax, ", line 2: expected density of point 2 of 2, found \"one\""},
      {"word for a momentum", "2 0 0\n1.0 1.0\n2.0 2.0\n3.0 3.0\n4.0 -\n5.0 5.0\n",
       ReadFault::Syntax, ", line 5: expected z momentum of point 2 of 2, found \"-\""},
      {"exponent without digits, last", "2 0 0\n1.0 1.0\n2.0 2.0\n3.0 3.0\n4.0 4.0\n5.0 5e\n",
       ReadFault::Syntax, ", line 6: expected energy of point 2 of 2, found \"5e\""},
      {"bare 0x in the header", "2 0x 0", ReadFault::Syntax, ", line 1: expected the second header integer, found \"0x\""},
      {"file ends in the energy", "2 0 0\n1.0 1.0\n2.0 2.0\n3.0 3.0\n4.0 4.0\n5.0\n",
       ReadFault::CutShort, ", line 6: expected energy of point 2 of 2, found end of file"},
      {"file ends in the x momentum", "2 0 0\n1.0 1.0\n2.0                      ",
       ReadFault::CutShort, ", line 3: expected x momentum of point 2 of 2, found end of file"},
      {"file ends in the y momentum", "2 0 0\n1.0 1.0\n2.0 2.0\n3.0                     \n",
       ReadFault::CutShort, ", line 4: expected y momentum of point 2 of 2, found end of file"},
  };
  ExpectRefusals(std::begin(refusals), std::end(refusals), PathOf("city.fflow").c_str(), Flow, grid);
}

TEST_F(CaseFiles, RefusesAnOversizedHeaderWithoutCreatingArrays) {
  Mesh mesh;
  // Each count is the largest that a header may hold, so the sizes derived from them must be
  // worked out in more than 32 bits.
  const ReadResult result = Grid("4294967295 4294967295 4294967295\n", mesh);
  EXPECT_NE(result.Message, "");
  // The line with the counts is handed on before the size is tested, so it appears even though the
  // file is then refused.
  EXPECT_EQ(result.Output, "File contains 4294967295 points, 4294967295 Triangles, and 4294967295 Volume Tetrahedra\n");
  // The arrays must still be null: a short header may not make the reader reserve memory for
  // billions of records.
  EXPECT_EQ(mesh.Vertices, nullptr);
  EXPECT_EQ(mesh.Triangles, nullptr);
  EXPECT_EQ(mesh.Tetras, nullptr);
}

// Each progress line is handed on when its part of the file is reached, so a
// refusal comes after the lines of the parts before it and of its own, and
// before those of the parts after it.
TEST_F(CaseFiles, HandsOnEachProgressLineWhenItsPartStarts) {
  const std::string points3 = "3 1 1\n0 0 0\n0 0 0\n0 0 0\n";
  // Each text breaks in a different part of the file, and Lines holds the progress text up to and
  // including that part.
  const struct {
    const char* Name;
    std::string Text;
    const char* Lines;
  } grids[] = {
      {"in the header", "3 1", ""},
      {"in the y column", "3 1 1\n0 0 0\n0 x 0\n", "File contains 3 points, 1 Triangles, and 1 Volume Tetrahedra\n"
                                                    "Reading points...\n\tReading index 1/3\n\tReading index 2/3\n"},
      {"in the surface ids", points3 + "1 2 3\nwall\n",
       "File contains 3 points, 1 Triangles, and 1 Volume Tetrahedra\n"
       "Reading points...\n\tReading index 1/3\n\tReading index 2/3\n\tReading index 3/3\n"
       "Reading Faces...\n\tReading face IDs...\n"},
      {"in the tetrahedra", points3 + "1 2 3\n4\n1 2 3 x\n",
       "File contains 3 points, 1 Triangles, and 1 Volume Tetrahedra\n"
       "Reading points...\n\tReading index 1/3\n\tReading index 2/3\n\tReading index 3/3\n"
       "Reading Faces...\n\tReading face IDs...\n\tThere are 4 distinct surfaces\nReading Tetrahedra....\n"},
  };
  for (const auto& c : grids) {
    SCOPED_TRACE(c.Name);
    Mesh mesh;
    // Blanks behind, so that the file is large enough for its header.
    const ReadResult result = Grid(c.Text + std::string(64, ' '), mesh);
    // Only the presence of a fault matters here; the exact line reached is proved by the output
    // below.
    EXPECT_NE(result.Fault, ReadFault::None);
    EXPECT_EQ(result.Output, c.Lines);
  }
  Mesh mesh;
  ASSERT_EQ(Grid(GoodGrid, mesh).Message, "");
  // Four points need at least 45 bytes and these lines hold 30, so without the blanks the size
  // test would refuse the file before any column started.
  const ReadResult flow = Flow("4 0 0\n1 1 1 1\n2 2 2 2\n3 x 3 3\n" + std::string(64, ' '), mesh);
  EXPECT_EQ(flow.Fault, ReadFault::Syntax);
  // The fault is in the y momentum, so its line is the last; those for the z momentum and the
  // energy must not appear.
  EXPECT_EQ(flow.Output, "Reading Density...\nReading X Momentum...\nReading Y Momentum...\n");
}

#ifndef _WIN32
// A directory opens as a file here, and every read of it fails.
TEST_F(CaseFiles, SaysWhenTheFileCannotBeRead) {
  Mesh mesh;
  std::string lines;
  // Called directly because Read would first write a regular file. The reader takes over the
  // stream and closes it.
  const ReadOutcome outcome = ReadGrid(std::fopen(Directory.c_str(), "rb"), Directory.c_str(), mesh,
                                       [&lines](const char* line) { lines += line; });
  // A failed read must be told apart from a file that simply ends, which would be CutShort.
  EXPECT_EQ(outcome.Fault, ReadFault::Unreadable);
  EXPECT_EQ(outcome.Message, Directory + ", line 1: the file could not be read to its end");
  EXPECT_EQ(lines, "");
}
#endif

// A sparse file large enough for the header makes the reader create the point
// array of 309 GB, which the system refuses. Skipped where every allocation is
// granted (overcommit mode 1) and under AddressSanitizer, which aborts instead
// of throwing.
TEST_F(CaseFiles, RefusesAnArrayThatMemoryCannotHold) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer aborts on a failed allocation";
#endif
  std::FILE* mode = std::fopen("/proc/sys/vm/overcommit_memory", "r");
  // Where the file does not exist, as on systems other than Linux, this gives EOF and the test
  // goes on.
  const int overcommit = mode != nullptr ? std::fgetc(mode) : EOF;
  if (mode != nullptr) std::fclose(mode);
  if (overcommit == '1') GTEST_SKIP() << "the system grants every allocation";

  const std::string path = PathOf("huge.fgrid");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("4294967295 0 0\n", out);
  std::fclose(out);
  std::error_code error;
  // The header needs 25769803775 bytes, so 26 billion pass the size test and the reader gets as
  // far as the allocation. The length is set without writing the data, and a file system that
  // refuses it skips the test.
  fs::resize_file(path, 26'000'000'000, error);
  if (error) GTEST_SKIP() << "no sparse file: " << error.message();

  Mesh mesh;
  std::string output;
  const ReadOutcome outcome =
      ReadGrid(std::fopen(path.c_str(), "rb"), path.c_str(), mesh, [&output](const char* line) { output += line; });
  // Removed before the checks, so that the huge file is gone whatever they find.
  fs::remove(path);
  EXPECT_EQ(outcome.Fault, ReadFault::NoMemory);
  // The size is 4294967295 * 72 bytes, which has to be computed in 64 bits; the expected text
  // therefore changes with the size of the point record.
  EXPECT_EQ(outcome.Message, "Not enough memory to create the point array (4294967295 points, 309237645240 bytes)");
  // "Reading points..." is absent because the array is created before that part starts.
  EXPECT_EQ(output, "File contains 4294967295 points, 0 Triangles, and 0 Volume Tetrahedra\n");
}

}  // namespace
