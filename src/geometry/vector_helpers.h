// Vector helpers on three consecutive doubles (x, y, z). A Vertex begins with
// its position, so &vertex.X serves wherever a vector is read.
//
// Lengths are single precision: s = (x*x + y*y) + z*z in double, L = sqrt(|s|)
// rounded to float, and a normalised vector is each double component divided
// by that float. Only L == 0 gives (+0, +0, +0); a NaN length is divided by.
#pragma once

#include <cstdint>

#include "geometry/box.h"
#include "mesh/records.h"

float VecLen(const double* v);

// v becomes its unit vector, or (0, 0, 0).
void Normalize(double* v);

// out = unit(a x b), right-handed; out must not alias a or b.
void CrossProd(const double* a, const double* b, double* out);

// out = unit((p0 - p1) x (p2 - p1)): seen from where it points, p0, p1, p2 run
// clockwise. Reads all three points before writing out.
//
//        p2
//        |
//        |      (0,0,0) (1,0,0) (0,1,0) -> (0, 0, -1)
//   p0---p1     (1,0,0) (0,0,0) (0,1,0) -> (0, 0,  1)
void CrossProd3(const double* p0, const double* p1, const double* p2, double* out);

// The four points of a tetrahedron given by two of its faces: tet.Pids[0] and
// tet.Pids[1] are triangle indices. out[0..2] are the first face's corners and
// out[3] the first corner of the second face that is not among them; when there
// is none, prints "ERROR: A tet without a 4th point!" and leaves out[3] as it was.
void GetPids(const Tetrahedra& tet, const Triangle* triangles, std::uint32_t* out);

// Whether p lies strictly inside the open box: the one membership rule of a point and a box. A point on
// a face is inside no box that has the face, and a NaN coordinate is never
// inside. All six comparisons are made, joined without a branch: with no side
// effects, that gives what testing them in turn and stopping at the first that
// fails gives, at the cost of one branch on the outcome instead of six.
inline bool PointInBox(const Vertex& p, const Box& box) {
  const double* b = box.Bounds;
  return (b[0] < p.X) & (p.X < b[1]) & (b[2] < p.Y) & (p.Y < b[3]) & (b[4] < p.Z) & (p.Z < b[5]);
}

// 1 when at least one corner of tet lies inside the open box by PointInBox,
// else 0, corners visited in Pids order up to the first inside one.
int CellInBlock(const Tetrahedra& tet, const Vertex* vertices, const Box& box);

// (lo + hi) * 0.5 in double precision, as the domain centre and every split
// plane are taken. Where lo + hi overflows it halves each bound first instead,
// so the midpoint of two finite bounds is finite (and the bisection can end).
double Midpoint(double lo, double hi);
