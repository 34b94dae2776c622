/*
 * Fills in the momentum magnitude of the vertices and reduces them to two records, one of minima
 * and one of maxima, from which the centre in X and Z is taken. Each record is folded field by
 * field, so its values may come from different points and it need not match any real vertex. The
 * vertex array is changed in place, and the progress callback receives the text lines.
 */
#include "stats/field_ranges.h"

#include <cmath>

#include "geometry/vector_helpers.h"

namespace {

// The value stays only when strictly beyond the new one, so an equal value
// (the later zero of +0/-0) and a NaN on either side replace it.
void FoldMinimum(double value, double& minimum) {
  if (!(value > minimum)) minimum = value;
}

void FoldMaximum(double value, double& maximum) {
  if (!(maximum > value)) maximum = value;
}

void FoldPoint(const Vertex& point, Vertex& minimum, Vertex& maximum) {
  FoldMinimum(point.X, minimum.X);
  FoldMinimum(point.Y, minimum.Y);
  FoldMinimum(point.Z, minimum.Z);
  FoldMinimum(point.Density, minimum.Density);
  FoldMinimum(point.Energy, minimum.Energy);
  FoldMinimum(point.XMomentum, minimum.XMomentum);
  FoldMinimum(point.YMomentum, minimum.YMomentum);
  FoldMinimum(point.ZMomentum, minimum.ZMomentum);
  FoldMinimum(point.MomentumMagnitude, minimum.MomentumMagnitude);
  FoldMaximum(point.X, maximum.X);
  FoldMaximum(point.Y, maximum.Y);
  FoldMaximum(point.Z, maximum.Z);
  FoldMaximum(point.Density, maximum.Density);
  FoldMaximum(point.Energy, maximum.Energy);
  FoldMaximum(point.XMomentum, maximum.XMomentum);
  FoldMaximum(point.YMomentum, maximum.YMomentum);
  FoldMaximum(point.ZMomentum, maximum.ZMomentum);
  FoldMaximum(point.MomentumMagnitude, maximum.MomentumMagnitude);
}

// For momenta 3, 4 and 12 this gives sqrt((9 + 16) + 144) = 13.
double MomentumMagnitudeOf(const Vertex& point) {
  return std::sqrt((point.XMomentum * point.XMomentum + point.YMomentum * point.YMomentum) +
                   point.ZMomentum * point.ZMomentum);
}

}  // namespace

void ComputeFieldRanges(std::uint32_t pointCount, Vertex* vertices, FieldRanges& ranges, const Progress& progress) {
  progress("Computing Min & Max...\n");
  ranges = FieldRanges{};
  if (pointCount > 0) {
    // Needed before the copies: a stale magnitude of 0 would otherwise stay as the minimum when
    // every real one is positive.
    vertices[0].MomentumMagnitude = MomentumMagnitudeOf(vertices[0]);
    ranges.Minimum = vertices[0];
    ranges.Maximum = vertices[0];
    // Point 0 is folded again without effect, since it only replaces its own values.
    for (std::uint32_t i = 0; i < pointCount; ++i) {
      Vertex& point = vertices[i];
      point.MomentumMagnitude = MomentumMagnitudeOf(point);
      FoldPoint(point, ranges.Minimum, ranges.Maximum);
    }
    ranges.CentreX = Midpoint(ranges.Minimum.X, ranges.Maximum.X);
    ranges.CentreZ = Midpoint(ranges.Minimum.Z, ranges.Maximum.Z);
  }
  // The formatted text is a temporary that lives until this statement ends, so the callback must
  // not keep the pointer.
  progress(Format("X Range: \t%f\t%f\n", ranges.Minimum.X, ranges.Maximum.X).c_str());
  progress(Format("Y Range: \t%f\t%f\n", ranges.Minimum.Y, ranges.Maximum.Y).c_str());
  progress(Format("Z Range: \t%f\t%f\n", ranges.Minimum.Z, ranges.Maximum.Z).c_str());
}
