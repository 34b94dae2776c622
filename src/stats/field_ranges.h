// Field ranges: each point's momentum magnitude, the per-field minimum and
// maximum over all points, and the domain centre used to cut the quadrants.
#pragma once

#include <cstdint>

#include "mesh/records.h"
#include "system/outcome.h"

struct FieldRanges {
  Vertex Minimum{};  // written first in every file header
  Vertex Maximum{};
  double CentreX = 0.0;
  double CentreZ = 0.0;
};

// Fills MomentumMagnitude of every vertex, then folds all nine fields into
// ranges (a NaN or an equal value replaces the running value, so the later point
// wins) and derives the centre. Hands on "Computing Min & Max..." as it starts
// and the X, Y and Z range lines at its end. With no points the ranges are all
// +0.0 and the centre (0, 0). It cannot fail.
void ComputeFieldRanges(std::uint32_t pointCount, Vertex* vertices, FieldRanges& ranges, const Progress& progress);

