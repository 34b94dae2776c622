/*
 * Pins down, to the last bit, what a set of small geometry helpers return: float-precision vector
 * length and normalizing, face normals, the four corner ids of a tetrahedron, box membership and
 * interval midpoints. Expected vectors are rebuilt in the test with the same rounding steps as the
 * result, then compared through ExpectVector and ExpectBits, so a change in precision, operation
 * order or zero sign shows up as a failure. The tests build their inputs locally and share no
 * mutable data, so they can run in any order. Box membership is checked twice, by hand-picked
 * points for CellInBlock and by an exhaustive grid that ties PointInBox to it.
 */
#include "geometry/vector_helpers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Computed NaNs are checked with std::isnan, not ExpectBits, because their sign and payload bits
// are not fixed.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Same value and same sign bit, so +0.0 and -0.0 are told apart.
void ExpectBits(double expected, double actual, const char* what) {
  // Plain == would call +0.0 and -0.0 equal. Copying the eight bytes into integers exposes the
  // sign bit without breaking the aliasing rules.
  std::uint64_t e;
  std::uint64_t a;
  std::memcpy(&e, &expected, 8);
  std::memcpy(&a, &actual, 8);
  EXPECT_EQ(e, a) << what << ": expected " << expected << ", got " << actual;
}

// The reference to an array of three lets callers pass a braced list and rejects longer ones at
// compile time. A zero in that list means +0.0, so a result of -0.0 fails.
void ExpectVector(const double (&expected)[3], const double* actual) {
  ExpectBits(expected[0], actual[0], "x");
  ExpectBits(expected[1], actual[1], "y");
  ExpectBits(expected[2], actual[2], "z");
}

// ---------------------------------------------------------------- VecLen

TEST(VecLen, ExactForPythagoreanQuadruple) {
  double v[3] = {3, 4, 12};
  EXPECT_EQ(VecLen(v), 13.0f);
}

TEST(VecLen, RoundsToSinglePrecision) {
  double v[3] = {0.1, 0.2, 0.3};
  float length = VecLen(v);
  EXPECT_EQ(length, static_cast<float>(std::sqrt(0.14)));
  // The double root differs from the eighth significant digit on.
  EXPECT_NE(static_cast<double>(length), std::sqrt(0.14));
  // Floats near 0.374 are about 3e-8 apart, so rounding moves the root by at most about 1.5e-8,
  // well within this tolerance.
  EXPECT_NEAR(static_cast<double>(length), std::sqrt(0.14), 1e-7);
}

TEST(VecLen, OverflowsFloatToInfinityAndKeepsNaN) {
  // The squares, about 1e78, still fit a double; it is the root, about 1.4e39, that exceeds the
  // largest float, about 3.4e38.
  double big[3] = {1e39, -1e39, 0};
  EXPECT_EQ(VecLen(big), std::numeric_limits<float>::infinity());
  // The square 1e-100 is a normal double, but the root 1e-50 lies below the smallest positive
  // float, about 1.4e-45, and rounds to zero.
  double tiny[3] = {1e-50, 0, 0};
  EXPECT_EQ(VecLen(tiny), 0.0f);
  double nan[3] = {1, NaN, 1};
  EXPECT_TRUE(std::isnan(VecLen(nan)));
}

// ---------------------------------------------------------------- Normalize

TEST(Normalize, DividesEachComponentByTheFloatLength) {
  double v[3] = {3, -4, 12};
  Normalize(v);
  ExpectVector({3.0 / 13, -4.0 / 13, 12.0 / 13}, v);

  double w[3] = {0.1, 0.2, 0.3};
  Normalize(w);
  // The divisor must be narrowed to float and widened again; dividing by the double root would
  // give different bits.
  double length = static_cast<double>(static_cast<float>(std::sqrt(0.14)));
  ExpectVector({0.1 / length, 0.2 / length, 0.3 / length}, w);
  // Not the double-precision unit vector.
  EXPECT_NE(w[0], 0.1 / std::sqrt(0.14));
}

// The zero test applies to the length after rounding to float, so vectors such as 1e-50 count as
// zero although their components are not. Results are +0.0 even for negative inputs, where a plain
// division by zero would give NaN or infinity.
TEST(Normalize, ZeroFloatLengthGivesPositiveZeros) {
  struct Case {
    const char* name;
    double v[3];
  } cases[] = {
      {"zero", {0, 0, 0}},
      {"negative zeros", {-0.0, -0.0, -0.0}},
      {"length underflows float", {1e-50, 0, 0}},
      {"negative tiny", {-1e-50, 1e-60, -1e-47}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Normalize(c.v);
    ExpectVector({0.0, 0.0, 0.0}, c.v);
  }
}

// An infinite length gets no special case: 1e39 / inf is +0.0 and -1e39 / inf is -0.0, so the
// signs survive, unlike with a zero length.
TEST(Normalize, InfiniteFloatLengthIsDividedBy) {
  double v[3] = {1e39, -1e39, 0};
  Normalize(v);
  ExpectVector({0.0, -0.0, 0.0}, v);
}

TEST(Normalize, NaNAnywhereMakesAllComponentsNaN) {
  for (int i = 0; i < 3; ++i) {
    double v[3] = {1, 2, 3};
    v[i] = NaN;
    Normalize(v);
    EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[1]) && std::isnan(v[2])) << "NaN at " << i;
  }
  // An infinite component: the sum is infinite, inf / inf is NaN.
  double v[3] = {Inf, 0, 0};
  Normalize(v);
  // Only x is checked, since the finite components become 0 / inf, which is zero and not NaN.
  EXPECT_TRUE(std::isnan(v[0]));
}

// ---------------------------------------------------------------- CrossProd

TEST(CrossProd, RightHanded) {
  double a[3] = {1, 0, 0};
  double b[3] = {0, 1, 0};
  double out[3];
  CrossProd(a, b, out);
  ExpectVector({0, 0, 1}, out);
  CrossProd(b, a, out);
  ExpectVector({0, 0, -1}, out);
}

TEST(CrossProd, ParallelVectorsGiveZero) {
  double a[3] = {1, 2, 3};
  double b[3] = {2, 4, 6};
  // The nonzero start values show that the zeros are really written. The components cancel
  // exactly, for example 2 * 6 - 3 * 4 for x.
  double out[3] = {7, 7, 7};
  CrossProd(a, b, out);
  ExpectVector({0, 0, 0}, out);
}

TEST(CrossProd, ResultIsUnitToSinglePrecisionOnly) {
  double a[3] = {0.3, 0.1, -0.7};
  double b[3] = {-0.2, 0.9, 0.4};
  double out[3];
  CrossProd(a, b, out);
  // The unnormalized product, roughly (0.67, 0.02, 0.29). Its terms and the sum below keep a fixed
  // order because floating-point results depend on it and the comparison is exact.
  double n[3] = {0.1 * 0.4 - -0.7 * 0.9, -0.7 * -0.2 - 0.3 * 0.4, 0.3 * 0.9 - 0.1 * -0.2};
  double length = static_cast<float>(std::sqrt((n[0] * n[0] + n[1] * n[1]) + n[2] * n[2]));
  ExpectVector({n[0] / length, n[1] / length, n[2] / length}, out);
}

// ---------------------------------------------------------------- CrossProd3

TEST(CrossProd3, ClockwiseCornersFaceTheViewer) {
  double origin[3] = {0, 0, 0};
  double ex[3] = {1, 0, 0};
  double ey[3] = {0, 1, 0};
  double out[3];
  // The normal is opposite to (p1 - p0) x (p2 - p0), which would be +z here. Swapping two corners
  // flips it, so corner order decides which side a face points to.
  CrossProd3(origin, ex, ey, out);
  ExpectVector({0, 0, -1}, out);
  CrossProd3(ex, origin, ey, out);
  ExpectVector({0, 0, 1}, out);
}

TEST(CrossProd3, DegenerateTrianglesGiveZero) {
  double p0[3] = {0, 0, 0};
  double p1[3] = {1, 1, 1};
  double p2[3] = {2, 2, 2};
  double out[3] = {5, 5, 5};
  CrossProd3(p0, p1, p2, out);
  ExpectVector({0, 0, 0}, out);
  // A repeated corner makes one edge zero, so there is no plane to take a normal from.
  double q[3] = {4, -1, 2};
  CrossProd3(q, q, p1, out);
  ExpectVector({0, 0, 0}, out);
  // Cross product of length ~1e-60: not zero in double, zero in float.
  double t0[3] = {0, 0, 0};
  double t1[3] = {1e-30, 0, 0};
  double t2[3] = {0, 1e-30, 0};
  CrossProd3(t0, t1, t2, out);
  ExpectVector({0, 0, 0}, out);
}

TEST(CrossProd3, ReadsAllPointsBeforeWriting) {
  double p0[3] = {0, 0, 0};
  double p1[3] = {1, 0, 0};
  double p2[3] = {0, 1, 0};
  // The output array is also the first corner; the result must match the one obtained with a
  // separate output.
  CrossProd3(p0, p1, p2, p0);
  ExpectVector({0, 0, -1}, p0);
}

// ---------------------------------------------------------------- GetPids

TEST(GetPids, FourthPointIsFirstCornerOfSecondFaceNotInFirst) {
  // The first face's corners are copied in their stored order, then the second face is searched in
  // order. In {2, 5, 7} both 2 and 5 are missing from {4, 7, 9}, and the earlier one, 2, is taken.
  struct Case {
    std::uint32_t second[3];
    std::uint32_t expected;
  } cases[] = {
      {{7, 9, 12}, 12},
      {{12, 4, 7}, 12},
      {{2, 5, 7}, 2},
  };
  for (const Case& c : cases) {
    Triangle triangles[2] = {{{4, 7, 9}, 0}, {{c.second[0], c.second[1], c.second[2]}, 0}};
    // Entries 77 and 88 would index far beyond the two triangles, so only the first two may be
    // used for lookup.
    Tetrahedra tet = {{0, 1, 77, 88}};
    std::uint32_t out[4] = {0, 0, 0, 999};
    // GoogleTest allows one stdout capture at a time, so it must be ended by GetCapturedStdout
    // before the next pass starts another.
    testing::internal::CaptureStdout();
    GetPids(tet, triangles, out);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(out[0], 4u);
    EXPECT_EQ(out[1], 7u);
    EXPECT_EQ(out[2], 9u);
    EXPECT_EQ(out[3], c.expected);
  }
}

TEST(GetPids, SameCornersPrintTheMessageAndKeepTheFourthEntry) {
  // The faces are looked up by the tetrahedron's first two entries.
  Triangle triangles[3] = {{{1, 2, 3}, 0}, {{9, 4, 7}, 0}, {{4, 7, 9}, 0}};
  // Entry 2 selects {4, 7, 9} as the first face and entry 1 selects {9, 4, 7}, the same corners
  // rotated. The output order 4, 7, 9 therefore comes from the first entry, and 999 shows that the
  // fourth slot is left alone.
  Tetrahedra tet = {{2, 1, 0, 0}};
  std::uint32_t out[4] = {0, 0, 0, 999};
  testing::internal::CaptureStdout();
  GetPids(tet, triangles, out);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: A tet without a 4th point!\n");
  EXPECT_EQ(out[0], 4u);
  EXPECT_EQ(out[1], 7u);
  EXPECT_EQ(out[2], 9u);
  EXPECT_EQ(out[3], 999u);
}

// ---------------------------------------------------------------- CellInBlock

Vertex At(double x, double y, double z) { return Vertex{x, y, z, 0, 0, 0, 0, 0, 0}; }

TEST(CellInBlock, OneInsideCornerInAnyPositionIsEnough) {
  // Points 0..2 lie on faces or outside; point 3 is inside.
  Vertex vertices[4] = {At(0, 0.5, 0.5), At(0.5, 0.5, 1), At(2, 0.5, 0.5), At(0.5, 0.5, 0.5)};
  for (int position = 0; position < 4; ++position) {
    Tetrahedra tet = {{0, 1, 2, 2}};
    // Replaces one corner with the inside point, so a loop that skipped a position would fail on
    // that pass.
    tet.Pids[position] = 3;
    EXPECT_EQ(CellInBlock(tet, vertices, Box{{0, 1, 0, 1, 0, 1}}), 1) << "inside corner at " << position;
  }
  Tetrahedra outside = {{0, 1, 2, 0}};
  EXPECT_EQ(CellInBlock(outside, vertices, Box{{0, 1, 0, 1, 0, 1}}), 0);
}

TEST(CellInBlock, FacesEdgesAndCornersAreOutside) {
  const double h = 0.5;
  Vertex cases[] = {
      At(0, h, h), At(1, h, h), At(h, 0, h), At(h, 1, h), At(h, h, 0), At(h, h, 1),  // faces
      At(0, 0, h), At(1, h, 1),                                                        // edges
      At(0, 0, 0), At(1, 1, 1),                                                        // corners
      At(NaN, h, h), At(h, NaN, h), At(h, h, NaN),                                     // NaN
      At(std::nextafter(0.0, -1.0), h, h),
  };
  for (const Vertex& v : cases) {
    // All four corners name index 0, so a single vertex serves as the whole vertex array and alone
    // decides the answer.
    Tetrahedra tet = {{0, 0, 0, 0}};
    EXPECT_EQ(CellInBlock(tet, &v, Box{{0, 1, 0, 1, 0, 1}}), 0) << v.X << " " << v.Y << " " << v.Z;
  }
  // One representable step inside the x and y faces is enough, so the comparison has no tolerance.
  Vertex justInside = At(std::nextafter(0.0, 1.0), std::nextafter(1.0, 0.0), h);
  Tetrahedra tet = {{0, 0, 0, 0}};
  EXPECT_EQ(CellInBlock(tet, &justInside, Box{{0, 1, 0, 1, 0, 1}}), 1);
}

TEST(CellInBlock, EmptyOrInvertedBoxHoldsNothing) {
  Vertex v = At(0.5, 0.5, 0.5);
  Tetrahedra tet = {{0, 0, 0, 0}};
  EXPECT_EQ(CellInBlock(tet, &v, Box{{1, 0, 0, 1, 0, 1}}), 0);
  EXPECT_EQ(CellInBlock(tet, &v, Box{{0, 1, 1, 0, 0, 1}}), 0);
  EXPECT_EQ(CellInBlock(tet, &v, Box{{0, 1, 0, 1, 1, 0}}), 0);
  // With equal bounds no x can satisfy 0.5 < x < 0.5, not even the point at 0.5 itself.
  EXPECT_EQ(CellInBlock(tet, &v, Box{{0.5, 0.5, 0, 1, 0, 1}}), 0);
  EXPECT_EQ(CellInBlock(tet, &v, Box{{0, 1, NaN, 1, 0, 1}}), 0);
}

TEST(CellInBlock, ReadsTheNamedPoints) {
  Vertex vertices[6] = {At(5, 5, 5), At(5, 5, 5), At(5, 5, 5), At(5, 5, 5), At(5, 5, 5),
                        At(0.5, 0.5, 0.5)};
  // Only vertex 5 is inside, so the answer depends on using the corner ids as indices and not on
  // reading the first four vertices.
  Tetrahedra inside = {{0, 1, 5, 2}};
  Tetrahedra outside = {{0, 1, 2, 3}};
  EXPECT_EQ(CellInBlock(inside, vertices, Box{{0, 1, 0, 1, 0, 1}}), 1);
  EXPECT_EQ(CellInBlock(outside, vertices, Box{{0, 1, 0, 1, 0, 1}}), 0);
}

// The cell blocks test membership with PointInBox, which makes all six
// comparisons at once: it must be CellInBlock's rule (the comparisons in turn,
// up to the first that fails) for every point and box, faces, infinities and
// NaN included, whichever corner the point is.
TEST(PointInBox, IsTheRuleOfCellInBlock) {
  // Ten values per axis give 1000 points per box, covering both sides of the faces at 0 and 1 by a
  // single representable step.
  const double values[] = {-Inf, -1, 0, std::nextafter(0.0, 1.0), 0.5, std::nextafter(1.0, 0.0), 1, 2, Inf, NaN};
  const Box boxes[] = {
      {{0, 1, 0, 1, 0, 1}},     {{-Inf, Inf, -Inf, Inf, -Inf, Inf}}, {{1, 0, 0, 1, 0, 1}},
      {{0, 1, 0.5, 0.5, 0, 1}}, {{0, 1, 0, 1, NaN, 1}},             {{-1, 2, 0, Inf, -Inf, 0.5}},
  };
  int inside = 0;
  for (const Box& box : boxes) {
    const double* b = box.Bounds;
    for (double x : values) {
      for (double y : values) {
        for (double z : values) {
          // The other three corners lie outside every box but the infinite one.
          Vertex vertices[2] = {At(x, y, z), At(NaN, 0.5, 0.5)};
          const bool inTurn = b[0] < x && x < b[1] && b[2] < y && y < b[3] && b[4] < z && z < b[5];
          EXPECT_EQ(PointInBox(vertices[0], box), inTurn) << x << " " << y << " " << z;
          for (int corner = 0; corner < 4; ++corner) {
            Tetrahedra tet = {{1, 1, 1, 1}};
            tet.Pids[corner] = 0;
            EXPECT_EQ(CellInBlock(tet, vertices, box) == 1, PointInBox(vertices[0], box));
          }
          inside += inTurn;
        }
      }
    }
  }
  // Guards against a grid on which every answer is "outside". The unit box alone contributes 27
  // inside points, three values per axis.
  EXPECT_GT(inside, 0);
}

// ---------------------------------------------------------------- Midpoint

TEST(Midpoint, TakesTheHalfSum) {
  struct Case {
    double lo, hi, expected;
  } cases[] = {
      {0, 1, 0.5},
      {-1.5, 2.25, 0.375},
      {-1.7e308, 1.7e308, 0},
      {1e-300, 3e-300, 2e-300},
      {0, 2 * std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::denorm_min()},
      {DBL_MAX, DBL_MAX, DBL_MAX},
      {-DBL_MAX, -DBL_MAX, -DBL_MAX},
  };
  for (const Case& c : cases) {
    // The temporary string lives until the end of this full expression, so the pointer from
    // c_str() stays valid during the call.
    ExpectBits(c.expected, Midpoint(c.lo, c.hi), (std::to_string(c.lo) + " " + std::to_string(c.hi)).c_str());
  }
}

TEST(Midpoint, OverflowingSumStaysFiniteAndStrictlyInside) {
  double pairs[][2] = {{1e308, 1.7e308}, {1.7e308, DBL_MAX}, {-DBL_MAX, -1e308},
                       {std::nextafter(DBL_MAX, 0.0), DBL_MAX}};
  for (auto& p : pairs) {
    // Confirms that lo + hi really overflows, so the pair exercises the halve-first path and not
    // the plain half sum.
    ASSERT_TRUE(std::isinf(p[0] + p[1]));
    double mid = Midpoint(p[0], p[1]);
    EXPECT_TRUE(std::isfinite(mid)) << p[0] << " " << p[1];
    EXPECT_EQ(mid, p[0] * 0.5 + p[1] * 0.5);
  }
  EXPECT_EQ(Midpoint(1e308, 1.7e308), 1.35e308);
  // Two steps below DBL_MAX leaves exactly one double in between, which the midpoint must hit. The
  // adjacent pair above has no such value, so it is only checked for being finite and equal to the
  // sum of halves.
  double lo = std::nextafter(DBL_MAX, 0.0);
  lo = std::nextafter(lo, 0.0);
  double mid = Midpoint(lo, DBL_MAX);
  EXPECT_TRUE(lo < mid && mid < DBL_MAX);
}

// Halving first cannot help here: an infinite bound stays infinite, and -inf + inf is NaN either
// way.
TEST(Midpoint, InfiniteOrNaNBoundsAreNotRescued) {
  EXPECT_EQ(Midpoint(0, Inf), Inf);
  EXPECT_EQ(Midpoint(-Inf, 0), -Inf);
  EXPECT_TRUE(std::isnan(Midpoint(-Inf, Inf)));
  EXPECT_TRUE(std::isnan(Midpoint(NaN, 1)));
}

}  // namespace
