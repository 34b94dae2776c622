// Hand-made meshes, ranges and a scratch directory for the output tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/records.h"
#include "output/output_file.h"
#include "output_reader.h"
#include "stats/field_ranges.h"

// What the writers put between the directory and a file's name: the host's
// separator, the backslash on Windows.
#ifdef _WIN32
inline const std::string NameSeparator = "\\";
#else
inline const std::string NameSeparator = "/";
#endif

// A fresh directory under the test temporary directory, removed with its
// contents at the end of the test.
struct ScratchDirectory {
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string Path;
  // The name of a file in it, composed as the writers compose output names.
  std::string File(const std::string& name) const { return Path + NameSeparator + name; }
  // Names of the regular files and directories in it, sorted.
  std::vector<std::string> Entries() const;
};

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
std::string SettleOutputs(OutputSet& outputs, const std::string& message);

// Puts a set's files in place in the directory of its files, as the run does,
// but removes no surface file of an earlier run.
std::string CommitInPlace(OutputSet& outputs);

// Empty when equal; otherwise where and how the two byte strings first differ.
std::string FirstDifference(const Bytes& expected, const Bytes& actual);
