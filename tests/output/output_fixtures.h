// Hand-made meshes and ranges for the output tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/records.h"
#include "commit/output_set.h"
#include "output/output_fault.h"
#include "system/outcome.h"
#include "written_files.h"
#include "scratch_directory.h"
#include "stats/field_ranges.h"

// A point whose flow fields are derived from i, so each record is unique.
Vertex TestPoint(double x, double y, double z, double i = 0);

Mesh MakeMesh(const std::vector<Vertex>& points, const std::vector<Triangle>& triangles,
              const std::vector<Tetrahedra>& tetras, std::uint32_t maxSurfaceId = 0);

// Ranges whose nine minima and maxima are all different, for header checks.
FieldRanges DistinctRanges();

// Minimum and maximum of X, Y, Z over the points (a NaN is skipped unless all
// are NaN) and the centre from Midpoint, as the run would hand them over.
FieldRanges RangesOf(const std::vector<Vertex>& points);

PointRecord AsRecord(const Vertex& v);

// Whether bytes start with the header the writers make of ranges: the magic,
// then the minimum and the maximum record.
testing::AssertionResult StartsWithHeaderOf(const Bytes& bytes, const FieldRanges& ranges);

// What the run does with a phase's temporaries: renames them onto their final
// names after a phase that succeeded, removes them after one that failed.
// Returns the phase's message, or else that of the renames.
std::string SettleOutputs(OutputSet& outputs, const OutputOutcome& phase);

// A phase's progress lines, appended to lines as the phase hands them on.
Progress CollectLines(std::string& lines);

// Puts a set's files in place in the directory of its files, as the run does,
// but removes no surface file of an earlier run.
std::string CommitInPlace(OutputSet& outputs);

// Empty when equal; otherwise where and how the two byte strings first differ.
std::string FirstDifference(const Bytes& expected, const Bytes& actual);
