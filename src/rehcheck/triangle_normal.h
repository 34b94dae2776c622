// The normal of a surface triangle record, worked out here on its own from
// the triangle's corners and compared with the one the file holds.
#pragma once

#include <cstddef>
#include <string>

// The normal that the converter gives the corners p0, p1, p2:
// (p0 - p1) x (p2 - p1), divided by its length rounded to single precision,
// or +0.0 three times when that length is zero. Seen from the side it points
// to, the corners run clockwise.
void CornerNormal(const double* p0, const double* p1, const double* p2, double* out);

// Whether the 24 bytes of a written normal are the normal expected of its
// corners; reason says why not.
bool NormalFits(const unsigned char* bytes, const double* expected, std::string& reason);

bool AllZeroBytes(const unsigned char* bytes, std::size_t size);
