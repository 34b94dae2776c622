// The volume file: every point, then the tetrahedra sorted into cell blocks.
//
//   volume.reh   header (148) | N (uint32) | N vertex records | cell block records to the end
//   cell block   minX maxX minY maxY minZ maxZ (doubles) | K (uint32) | K x four uint32 corners
#pragma once

#include <cstdint>
#include <string>

#include "mesh/records.h"
#include "output/layouts.h"
#include "output/output_file.h"
#include "stats/field_ranges.h"

// Prints the file's name, one line per quadrant, one line per cell block and
// the block total, and writes the file under its temporary name into outputs.
// fileName is the run's name buffer. Returns an empty string, or the message
// of the output failure or of an interruption (the file is then not left
// behind).
std::string WriteVolumeFile(const char* directory, char* fileName, const Mesh& mesh,
                            const FieldRanges& ranges, OutputSet& outputs);

// Appends the cell block records of one box (bounds in the order minX, maxX,
// minY, maxY, minZ, maxZ), bisecting it across its longest extent (ties to X,
// then Y) at Midpoint while it has 100,000 members or more, lower half first.
// Members are the tetrahedra with a corner strictly inside the box, in
// ascending position. A box that must split but whose mid is not strictly
// between its bounds (an infinite or NaN bound) is written whole instead, in
// consecutive records of at most BlockCapacity members with the same bounds.
// Prints "Writing a block containing %i tetras...\n" before each record.
// Returns the number of records appended; after a failed write, a refused
// allocation or an interruption it stops at once, with file.Error set, and
// prints nothing more.
std::int32_t WriteCellBlocks(OutputFile& file, const Vertex* vertices, const Tetrahedra* tetras,
                             std::uint32_t tetraCount, double minX, double maxX, double minY,
                             double maxY, double minZ, double maxZ);
