// The volume file: every point, then the tetrahedra sorted into cell blocks.
//
//   volume.reh   header (148) | N (uint32) | N vertex records | cell block records to the end
//   cell block   minX maxX minY maxY minZ maxZ (doubles) | K (uint32) | K x four uint32 corners
#pragma once

#include <cstdint>

#include "mesh/records.h"
#include "output/output_file.h"
#include "stats/field_ranges.h"

// Writes the volume file into file, open and empty: the header, the points,
// then the cell blocks of the four quadrants about the centre, which X and Z
// halve and Y keeps whole. Returns the number of cell blocks; after a failed
// write, a refused allocation or an interruption it stops, the file's
// failure set.
std::int32_t WriteVolume(OutputFile& file, const Mesh& mesh, const FieldRanges& ranges);
