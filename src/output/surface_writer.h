// The surface files: one "surface-<id>.reh" for every id from MaxSurfaceId down
// to 0, each with its points numbered afresh in order of first appearance and
// one unit normal per triangle.
#pragma once

#include <string>

#include "mesh/records.h"
#include "commit/output_set.h"
#include "stats/field_ranges.h"

// Prints "Writing surface files..." and, per id, the name and count lines, and
// writes each file under its temporary name into outputs. fileName is the
// run's name buffer (FileNameCapacity bytes) and holds the last name composed.
// Writes nothing when MaxSurfaceId is negative as a signed number. Returns an
// empty string, or the message of the first output failure or of an
// interruption (the run then stops; the failed file is not left behind).
std::string WriteSurfaceFiles(const char* directory, char* fileName, const Mesh& mesh,
                              const FieldRanges& ranges, OutputSet& outputs);
