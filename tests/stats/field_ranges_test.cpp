/*
 * Pins down what ComputeFieldRanges leaves behind: a MomentumMagnitude in each point, minimum and
 * maximum records taken field by field, an x and z centre, and progress lines passed to a
 * callback. Most tests build points with Point and run them through Compute, which joins those
 * lines into one string. The call writes into the points, so the tests inspect the vector as well
 * as the ranges. Signed zeros, NaN, an empty input and huge bounds each have a case, so even a
 * changed comparison operator can fail here.
 */
#include "stats/field_ranges.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

Vertex Point(double x, double y, double z, double density = 1.0, double energy = 2.0,
             double mx = 0.0, double my = 0.0, double mz = 0.0) {
  // No magnitude is negative, so a remaining -999.0 shows that the magnitude has not been computed
  // yet.
  return Vertex{x, y, z, density, energy, mx, my, mz, -999.0};
}

// Runs the phase and returns the progress lines it handed on.
std::string Compute(std::vector<Vertex>& points, FieldRanges& ranges) {
  std::string lines;
  ComputeFieldRanges(static_cast<std::uint32_t>(points.size()), points.data(), ranges,
                     [&lines](const char* line) { lines += line; });
  return lines;
}

// Plain == calls 0.0 and -0.0 equal; comparing the bits tells them apart.
bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(FieldRanges, PrintsTheRangeLinesAndTheCentre) {
  std::vector<Vertex> points = {Point(-1.5, 0, 10), Point(2.25, 1, -4), Point(0, 0.5, 3)};
  FieldRanges ranges;
  EXPECT_EQ(Compute(points, ranges),
            "Computing Min & Max...\n"
            "X Range: \t-1.500000\t2.250000\n"
            "Y Range: \t0.000000\t1.000000\n"
            "Z Range: \t-4.000000\t10.000000\n");
  // (-1.5 + 2.25) / 2 = 0.375 and (-4 + 10) / 2 = 3, both exact in binary, so exact comparison
  // holds.
  EXPECT_EQ(ranges.CentreX, 0.375);
  EXPECT_EQ(ranges.CentreZ, 3.0);
}

TEST(FieldRanges, HandsOnItsFirstLineBeforeItComputesAndTheRangesAfter) {
  std::vector<Vertex> points = {Point(1, 2, 3, 1, 1, 3, 4, 0)};
  FieldRanges ranges;
  std::vector<double> magnitudeAtLine;
  // The callback samples the point at each line: the first must still see -999.0, the other three
  // the finished magnitude, sqrt(9 + 16) = 5.
  ComputeFieldRanges(1, points.data(), ranges,
                     [&](const char*) { magnitudeAtLine.push_back(points[0].MomentumMagnitude); });
  EXPECT_EQ(magnitudeAtLine, (std::vector<double>{-999.0, 5.0, 5.0, 5.0}));
}

TEST(FieldRanges, SinglePointIsBothRecords) {
  std::vector<Vertex> points = {Point(1, 2, 3, 4, 5, 3, 4, 12)};
  FieldRanges ranges;
  EXPECT_EQ(Compute(points, ranges),
            "Computing Min & Max...\n"
            "X Range: \t1.000000\t1.000000\n"
            "Y Range: \t2.000000\t2.000000\n"
            "Z Range: \t3.000000\t3.000000\n");
  EXPECT_EQ(points[0].MomentumMagnitude, 13.0);
  const Vertex expected = Point(1, 2, 3, 4, 5, 3, 4, 12);
  // With one point, both records must equal it, including the magnitude sqrt(9 + 16 + 144) = 13.
  for (const Vertex* record : {&ranges.Minimum, &ranges.Maximum}) {
    EXPECT_EQ(record->X, 1.0);
    EXPECT_EQ(record->Density, expected.Density);
    EXPECT_EQ(record->Energy, expected.Energy);
    EXPECT_EQ(record->ZMomentum, 12.0);
    EXPECT_EQ(record->MomentumMagnitude, 13.0);
  }
  EXPECT_EQ(ranges.CentreX, 1.0);
  EXPECT_EQ(ranges.CentreZ, 3.0);
}

TEST(FieldRanges, MagnitudeRangeComesFromThePoints) {
  std::vector<Vertex> points = {Point(0, 0, 0, 1, 1, 0, 0, 0), Point(0, 0, 0, 1, 1, 3, 4, 12),
                                Point(0, 0, 0, 1, 1, 0, 0, -2)};
  FieldRanges ranges;
  Compute(points, ranges);
  EXPECT_EQ(points[0].MomentumMagnitude, 0.0);
  EXPECT_EQ(points[1].MomentumMagnitude, 13.0);
  EXPECT_EQ(points[2].MomentumMagnitude, 2.0);
  // The smallest components, (0, 0, -2), would give a magnitude of 2; the expected 0 comes from
  // the first point's own magnitude.
  EXPECT_EQ(ranges.Minimum.MomentumMagnitude, 0.0);
  EXPECT_EQ(ranges.Maximum.MomentumMagnitude, 13.0);
  EXPECT_EQ(ranges.Minimum.ZMomentum, -2.0);
}

TEST(FieldRanges, TheLaterOfTwoOppositeZerosWins) {
  struct Case { double first, second, expected; };
  // The zeros compare equal, so a strict < or > would keep the first one; running both orders
  // shows that the later one replaces it in both records.
  for (const Case& c : {Case{0.0, -0.0, -0.0}, Case{-0.0, 0.0, 0.0}}) {
    std::vector<Vertex> points = {Point(0, 0, 0, c.first), Point(0, 0, 0, c.second)};
    FieldRanges ranges;
    Compute(points, ranges);
    EXPECT_TRUE(SameBits(ranges.Minimum.Density, c.expected)) << c.first << " then " << c.second;
    EXPECT_TRUE(SameBits(ranges.Maximum.Density, c.expected)) << c.first << " then " << c.second;
  }
}

TEST(FieldRanges, NaNIsReplacedByTheNextPointAndKeptWhenLast) {
  // NaN in the middle: the ranges cover only the points after it.
  std::vector<Vertex> middle = {Point(0, 0, 0, 5), Point(0, 0, 0, NaN), Point(0, 0, 0, 3),
                                Point(0, 0, 0, 4)};
  FieldRanges ranges;
  Compute(middle, ranges);
  EXPECT_EQ(ranges.Minimum.Density, 3.0);
  // The 5 before the NaN is lost: NaN displaces it, then 3 displaces NaN, leaving 3 to 4.
  EXPECT_EQ(ranges.Maximum.Density, 4.0);

  // NaN in the last point stays in both records; a NaN momentum makes the
  // magnitude NaN too.
  std::vector<Vertex> last = {Point(0, 0, 0, 5), Point(7, 0, 0, NaN, 1, 1, NaN, 0)};
  Compute(last, ranges);
  EXPECT_TRUE(std::isnan(ranges.Minimum.Density));
  EXPECT_TRUE(std::isnan(ranges.Maximum.Density));
  EXPECT_TRUE(std::isnan(last[1].MomentumMagnitude));
  EXPECT_TRUE(std::isnan(ranges.Maximum.MomentumMagnitude));
  // Fields are tracked independently, so the NaN density leaves the X range at 0 to 7.
  EXPECT_EQ(ranges.Minimum.X, 0.0);
  EXPECT_EQ(ranges.Maximum.X, 7.0);
}

TEST(FieldRanges, NoPointsGivesZeroRecordsAndCentre) {
  std::vector<Vertex> none;
  FieldRanges ranges;
  // A stale value, to show that the centre is reset even without points.
  ranges.CentreX = 9;
  EXPECT_EQ(Compute(none, ranges),
            "Computing Min & Max...\n"
            "X Range: \t0.000000\t0.000000\n"
            "Y Range: \t0.000000\t0.000000\n"
            "Z Range: \t0.000000\t0.000000\n");
  EXPECT_TRUE(SameBits(ranges.Minimum.MomentumMagnitude, 0.0));
  EXPECT_TRUE(SameBits(ranges.Maximum.X, 0.0));
  EXPECT_EQ(ranges.CentreX, 0.0);
  EXPECT_EQ(ranges.CentreZ, 0.0);
}

TEST(FieldRanges, CentreOfHugeBoundsStaysFinite) {
  // The sum of the bounds, 2.7e308, exceeds the largest double, so adding before halving would
  // give infinity.
  std::vector<Vertex> points = {Point(1e308, 0, 1e308), Point(1.7e308, 0, 1.7e308)};
  FieldRanges ranges;
  Compute(points, ranges);
  EXPECT_TRUE(std::isfinite(ranges.CentreX));
  EXPECT_GT(ranges.CentreX, 1e308);
  EXPECT_LT(ranges.CentreX, 1.7e308);
}

}  // namespace
