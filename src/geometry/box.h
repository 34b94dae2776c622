// An axis-aligned box: the cell blocks' regions, the volume file's
// quadrants and the one membership rule of a point all take this shape.
#pragma once

// Bounds in the shared order: [2a] is the minimum and [2a + 1] the maximum of axis a.
//
//   Bounds  = { minX, maxX, minY, maxY, minZ, maxZ }
//   axis a:      0     0     1     1     2     2
//
// The six doubles are also the bytes of a cell block's bounds in the file.
struct Box {
  double Bounds[6];
};
static_assert(sizeof(Box) == 6 * sizeof(double));
