/*
 * Forms unit face normals, finds the four corners of a tetrahedron, tests them against a box and
 * halves intervals. A normal runs from CrossProd3, which takes two edges, through CrossProd to
 * Normalize. Normalize and VecLen share one length function, so both round alike. No state is kept
 * between calls.
 */
#include "geometry/vector_helpers.h"

#include <cmath>

#include "system/console.h"

namespace {

// The length every helper measures with: summed in double, rounded to float.
float SinglePrecisionLength(double x, double y, double z) {
  double sum = (x * x + y * y) + z * z;
  return static_cast<float>(std::sqrt(std::fabs(sum)));
}

bool ContainsIndex(const std::uint32_t* indices, std::uint32_t index) {
  return indices[0] == index || indices[1] == index || indices[2] == index;
}

}  // namespace

float VecLen(const double* v) { return SinglePrecisionLength(v[0], v[1], v[2]); }

void Normalize(double* v) {
  // A length too small for a float rounds to zero too: (1e-50, 0, 0) becomes the zero vector,
  // while (3, 0, 4) becomes about (0.6, 0, 0.8).
  float length = SinglePrecisionLength(v[0], v[1], v[2]);
  // Only an exact zero is refused: a NaN or infinite length is divided by.
  if (length == 0.0f) {
    v[0] = 0.0;
    v[1] = 0.0;
    v[2] = 0.0;
    return;
  }
  double divisor = static_cast<double>(length);
  v[0] = v[0] / divisor;
  v[1] = v[1] / divisor;
  v[2] = v[2] / divisor;
}

void CrossProd(const double* a, const double* b, double* out) {
  // Each component is stored while a and b are still being read, hence the ban on aliasing.
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
  Normalize(out);
}

void CrossProd3(const double* p0, const double* p1, const double* p2, double* out) {
  // All six differences first, so out may alias any of the points.
  double u[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
  double w[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  CrossProd(u, w, out);
}

void GetPids(const Tetrahedra& tet, const Triangle* triangles, std::uint32_t* out) {
  const Triangle& first = triangles[tet.Pids[0]];
  const Triangle& second = triangles[tet.Pids[1]];
  out[0] = first.Pids[0];
  out[1] = first.Pids[1];
  out[2] = first.Pids[2];
  for (std::uint32_t corner : second.Pids) {
    // Faces (4, 7, 9) and (7, 9, 2) give 4, 7, 9, 2.
    if (!ContainsIndex(out, corner)) {
      out[3] = corner;
      return;
    }
  }
  Print("ERROR: A tet without a 4th point!\n");
}

int CellInBlock(const Tetrahedra& tet, const Vertex* vertices, const Box& box) {
  // Pids are point indices here, not the triangle indices that GetPids takes.
  for (std::uint32_t pid : tet.Pids) {
    if (PointInBox(vertices[pid], box)) return 1;
  }
  return 0;
}

double Midpoint(double lo, double hi) {
  double sum = lo + hi;
  // For 1e308 and 1.5e308 the sum is infinite, but the halves give 1.25e308.
  if (std::isinf(sum) && std::isfinite(lo) && std::isfinite(hi)) return lo * 0.5 + hi * 0.5;
  return sum * 0.5;
}
