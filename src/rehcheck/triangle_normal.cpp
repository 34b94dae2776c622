#include "rehcheck/triangle_normal.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "rehcheck/check_helpers.h"
#include "rehcheck/reh_layout.h"

namespace {

// A normal is divided by its length rounded to single precision, so its own
// length is one within about one float rounding (2^-24); allow a few of them.
constexpr double NormalTolerance = 2.0 * FLT_EPSILON;

std::string Vector(const double* v) {
  std::string text = "(";
  text += FormatDouble(v[0]) + ", " + FormatDouble(v[1]) + ", " + FormatDouble(v[2]) + ")";
  return text;
}

bool SameVector(const double* a, const double* b) {
  for (int c = 0; c < 3; ++c) {
    if (!(a[c] == b[c] && std::signbit(a[c]) == std::signbit(b[c])) && !(std::isnan(a[c]) && std::isnan(b[c]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool AllZeroBytes(const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

void CornerNormal(const double* p0, const double* p1, const double* p2, double* out) {
  const double u[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
  const double w[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  out[0] = u[1] * w[2] - u[2] * w[1];
  out[1] = u[2] * w[0] - u[0] * w[2];
  out[2] = u[0] * w[1] - u[1] * w[0];
  const float length = static_cast<float>(std::sqrt(std::fabs((out[0] * out[0] + out[1] * out[1]) + out[2] * out[2])));
  for (int c = 0; c < 3; ++c) out[c] = length == 0.0f ? 0.0 : out[c] / static_cast<double>(length);
}

// A written normal has length one to single precision, or is 24 zero bytes,
// and is the normal of its corners. Extreme corners give what the converter
// computes for them and nothing else: NaN where a coordinate is NaN, signed
// zeros where the length overflows single precision.
bool NormalFits(const unsigned char* bytes, const double* expected, std::string& reason) {
  double normal[3];
  std::memcpy(normal, bytes, sizeof normal);
  if (SameVector(normal, expected)) return true;
  const double length = std::sqrt((normal[0] * normal[0] + normal[1] * normal[1]) + normal[2] * normal[2]);
  if (!AllZeroBytes(bytes, RehVectorSize) && !(std::fabs(length - 1.0) <= NormalTolerance)) {
    reason = "normal " + Vector(normal) + " has length " + FormatDouble(length) +
             ": neither one to single precision nor 24 zero bytes";
    return false;
  }
  // Within the rounding of the length, a normal is taken as its corners'.
  bool close = true;
  for (int c = 0; c < 3; ++c) close = close && std::fabs(normal[c] - expected[c]) <= NormalTolerance;
  if (close) return true;
  reason = "normal " + Vector(normal) + " is not the normal " + Vector(expected) +
           " of its corners (seen from where it points, corners 0, 1, 2 run clockwise)";
  return false;
}
