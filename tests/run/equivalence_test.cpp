// The program against a plain reference converter: on generated and
// hand-made cases both must print the same lines and write the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "program_runner.h"
#include "scratch_directory.h"

namespace {

// Runs both converters on copies of one case and compares everything they leave.
void ExpectSameConversion(const std::string& caseDir, const std::string& label) {
  const std::string ours = MakeTemporaryDirectory(), theirs = MakeTemporaryDirectory();
  for (const char* name : {"city.fgrid", "city.fflow"}) {
    std::filesystem::copy_file(caseDir + "/" + name, ours + "/" + name);
    std::filesystem::copy_file(caseDir + "/" + name, theirs + "/" + name);
  }
  ProgramResult a = RunProgram(ours + "\n\n");
  ProgramResult b = RunProgram(theirs + "\n\n", REFERENCE_PROGRAM);
  EXPECT_EQ(a.Status, 0) << label << "\n" << a.Out;
  EXPECT_EQ(a.Status, b.Status) << label;
  std::string expectedOut = b.Out;
  for (std::size_t at = expectedOut.find(theirs); at != std::string::npos;
       at = expectedOut.find(theirs, at + ours.size()))
    expectedOut.replace(at, theirs.size(), ours);
  EXPECT_EQ(a.Out, expectedOut) << label;
  EXPECT_EQ(ListDirectory(ours), ListDirectory(theirs)) << label;
  for (const auto& entry : std::filesystem::directory_iterator(theirs)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(ReadWholeFile(ours + "/" + name) == ReadWholeFile(theirs + "/" + name))
        << label << ": " << name << " differs";
  }
  RemoveTree(ours);
  RemoveTree(theirs);
}

class Equivalence : public testing::Test {
 protected:
  void SetUp() override { dir = MakeTemporaryDirectory(); }
  void TearDown() override { RemoveTree(dir); }
  std::string dir;
};

TEST_F(Equivalence, GeneratedCases) {
  const char* const options[] = {
      "--cells 5 3 4",
      "--cells 1 1 1",
      "--cells 2 2 2 --five --crlf",
      // No jitter and even cell counts: points on the centre planes and the outer faces.
      "--cells 4 2 6 --jitter 0",
      "--cells 3 3 3 --surface-ids 0,0,0,0,0,0",
      "--cells 3 2 2 --surface-ids 1,2,-1,3,4,5",
      "--cells 2 2 2 --flow-header 7 -3",
      "--cells 4 3 2 --hex-reals --crlf",
      // The ways solvers write numbers: Fortran's E formats five a line,
      // %.9g one a line, integers ten columns wide eight a line.
      "--cells 4 3 2 --reals %15.7E --integers %10d",
      "--cells 3 3 3 --reals %23.15E --crlf",
      "--cells 3 2 4 --reals %.9g --integers %10d",
      // More than 100,000 tetrahedra, so that quadrant boxes are bisected.
      "--tetras 700000 --seed 7",
      "--tetras 300000 --seed 3 --reals %15.7E --integers %10d",
  };
  for (const char* option : options) {
    RemoveTree(dir);
    ASSERT_EQ(RunCommand(std::string(MAKE_CASE_PROGRAM) + " " + dir + " " + option + DiscardOutput), 0)
        << option;
    ExpectSameConversion(dir, option);
  }
}

// 100,001 tetrahedra sharing one corner drive the bisection around that
// corner down to the spacing of the doubles; a flat grid has no inside point.
TEST_F(Equivalence, AdversarialCases) {
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::uint32_t points = 5000, tetras = 100001;
  std::string grid = std::to_string(points) + " 0 " + std::to_string(tetras) + "\n";
  std::string flow = std::to_string(points) + " 0 0\n";
  for (int axis = 0; axis < 3; ++axis) {
    for (std::uint32_t i = 0; i < points; ++i) {
      // Point 1 is the shared corner; a few points sit on the planes x = 0.5, z = 0.5.
      double value = i == 0 ? 0.3 : (i % 97 == 0 && axis != 1) ? 0.5 : unit(random);
      if (i == 1) value = 0.0;
      if (i == 2) value = 1.0;
      grid += std::to_string(value) + "\n";
    }
  }
  std::uniform_int_distribution<std::uint32_t> corner(2, points);
  for (std::uint32_t t = 0; t < tetras; ++t)
    grid += "1 " + std::to_string(corner(random)) + " " + std::to_string(corner(random)) + " " +
            std::to_string(corner(random)) + "\n";
  for (int field = 0; field < 5; ++field)
    for (std::uint32_t i = 0; i < points; ++i) flow += std::to_string(unit(random) - 0.5) + "\n";
  WriteTextFile(dir + "/city.fgrid", grid);
  WriteTextFile(dir + "/city.fflow", flow);
  ExpectSameConversion(dir, "shared corner");

  // The same tetrahedra on a grid flat in y, with a negative zero x in a middle point.
  std::string flat = "6 1 2\n0 1 0 -0 1 0.5\n2 2 2 2 2 2\n0 0 1 1 1 0.5\n1 2 3\n4\n1 2 3 4\n2 3 5 6\n";
  WriteTextFile(dir + "/city.fgrid", flat);
  WriteTextFile(dir + "/city.fflow", "6 0 0\n" + std::string("1 2 3 4 5 6\n") + "0 0 0 0 0 0\n"
                                     "1 1 1 1 1 1\n-1 -1 -1 -1 -1 -1\n7 7 7 7 7 7\n");
  ExpectSameConversion(dir, "flat grid");
}

// Hexadecimal reals of every shape: both letter cases, with and without a
// point or an exponent, leading zeros, more digits than a double holds (ties
// among them), and in the flow values subnormals and overflows to infinity.
TEST_F(Equivalence, HexadecimalReals) {
  std::mt19937_64 random(14);
  auto below = [&random](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  const char* const digits = "0123456789abcdefABCDEF";
  auto hexReal = [&](int lowestPower, int highestPower) {
    std::string text = below(3) == 0 ? "-0" : "0";
    text += below(2) ? 'x' : 'X';
    if (below(4) == 0) text += "000";
    if (below(3) == 0) {
      // 14 digits and a tail: 56 bits and more, rounded at a tie or near one.
      text += std::string(1, digits[1 + below(15)]) + ".";
      for (int k = 0; k < 13; ++k) text += digits[below(22)];
      const char* const tails[] = {"8", "80000001", "7ff", "", "0"};
      text += tails[below(5)];
    } else {
      for (int k = below(4) + 1; k > 0; --k) text += digits[below(22)];
      if (below(2)) text += '.';
      for (int k = below(6); k > 0; --k) text += digits[below(22)];
    }
    if (below(6)) {
      text += below(2) ? 'p' : 'P';
      const int power = lowestPower + below(highestPower - lowestPower + 1);
      text += power < 0 ? "-" : below(2) ? "+" : "";
      text += std::to_string(std::abs(power));
    }
    return text;
  };
  const int points = 400, triangles = 60, tetras = 3000;
  std::string grid = std::to_string(points) + " " + std::to_string(triangles) + " " + std::to_string(tetras) + "\n";
  for (int i = 0; i < 3 * points; ++i) grid += hexReal(-12, 0) + (i % 7 == 6 ? "\n" : " ");
  // Corner lines: corners point numbers, each line after a line break.
  auto cornerLine = [&](int corners) {
    for (int c = 0; c < corners; ++c) (grid += c == 0 ? '\n' : ' ') += std::to_string(1 + below(points));
  };
  for (int t = 0; t < triangles; ++t) cornerLine(3);
  for (int t = 0; t < triangles; ++t) (grid += '\n') += std::to_string(below(4));
  for (int t = 0; t < tetras; ++t) cornerLine(4);
  std::string flow = std::to_string(points) + " 0 0\n";
  for (int i = 0; i < 5 * points; ++i) {
    // Now and then a subnormal, or a value too large for a double.
    const int kind = below(40);
    flow += (kind == 0 ? hexReal(-1090, -1020) : kind == 1 ? hexReal(1020, 1030) : hexReal(-20, 20)) + "\n";
  }
  WriteTextFile(dir + "/city.fgrid", grid + "\n");
  WriteTextFile(dir + "/city.fflow", flow);
  ExpectSameConversion(dir, "hexadecimal reals");
}

// The fuzzer's findings on reals. A NaN may carry "(chars)", also right after
// another number, as strtod reads it: glibc's fscanf stops after "nan". A
// hexadecimal real is a real as strtod reads it, also as the last number of a
// file.
TEST_F(Equivalence, RealsAsTheCaseFilesSpellThem) {
  const std::string grid =
      "6 2 3\n0 1 0 0 1 0.25\n0 0 1 0 1 0x1.8p-2\n0 0 0 1 1 0.25\n1 2 3\n1 2 4\n0 2\n1 2 3 4\n2 3 4 5\n1 2 3 6\n";
  // Thirty numbers, the last one each case's own.
  const std::string flow = "6 0 0\n1 2 3 4 5 6NaN(0x1f)0 0 0 0 0 -nan(7)\n0 0 0 0 0 4\n0 0 0 0 0 12\n9 9 9 9 ";
  struct Case { const char* name; std::string lastFlowNumber; };
  const Case cases[] = {{"NaNs with characters", "NAN()\n"}, {"a hexadecimal real last", "0x1p310\n"}};
  for (const Case& c : cases) {
    WriteTextFile(dir + "/city.fgrid", grid);
    WriteTextFile(dir + "/city.fflow", flow + c.lastFlowNumber);
    ExpectSameConversion(dir, c.name);
  }
}

}  // namespace
