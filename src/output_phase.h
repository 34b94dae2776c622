// The run's output phase: each file created in the output set under its
// temporary name, handed open to its writer, then closed, with the progress
// lines of each step handed to the run as the step starts.
#pragma once

#include "commit/output_set.h"
#include "mesh/records.h"
#include "output/output_fault.h"
#include "stats/field_ranges.h"
#include "system/outcome.h"

// Hands on "Writing surface files..." and, per id from MaxSurfaceId down to
// 0, the name and count lines, and writes each surface file into outputs.
// fileName is the run's name buffer (FileNameCapacity bytes) and holds the
// last name composed. Writes nothing when MaxSurfaceId is negative as a
// signed number. Stops at the first failure or interruption, the failed
// file not left behind.
OutputOutcome WriteSurfaceFiles(const char* directory, char* fileName, const Mesh& mesh, const FieldRanges& ranges,
                                OutputSet& outputs, const Progress& progress);

// Hands on the volume file's name line, writes it into outputs, then hands
// on the block total. (The cell blocks print their quadrant and block lines
// themselves.) Stops at a failure or an interruption, the file not left
// behind.
OutputOutcome WriteVolumeFile(const char* directory, char* fileName, const Mesh& mesh, const FieldRanges& ranges,
                              OutputSet& outputs, const Progress& progress);
