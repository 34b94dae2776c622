// The volume file: every point, then the tetrahedra sorted into cell blocks.
//
//   volume.reh   header (148) | N (uint32) | N vertex records | cell block records to the end
//   cell block   minX maxX minY maxY minZ maxZ (doubles) | K (uint32) | K x four uint32 corners
#pragma once

#include <cstdint>
#include <string>

#include "mesh/records.h"
#include "output/cell_blocks.h"
#include "output/layouts.h"
#include "commit/output_set.h"
#include "stats/field_ranges.h"

// Prints the file's name, one line per quadrant, one line per cell block and
// the block total, and writes the file under its temporary name into outputs.
// fileName is the run's name buffer. Returns an empty string, or the message
// of the output failure or of an interruption (the file is then not left
// behind).
std::string WriteVolumeFile(const char* directory, char* fileName, const Mesh& mesh,
                            const FieldRanges& ranges, OutputSet& outputs);
