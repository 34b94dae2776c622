// Case directories among the files given: a directory stands for the output
// files that a conversion wrote into it.
#pragma once

#include <string>
#include <vector>

enum class CaseExpansion {
  Done,
  Incomplete,  // a directory lacks a surface file between 0 and its largest id
  Unusable,    // a directory holds none of them, or an entry at their names is no regular file
};

// Replaces each directory of files with its surface-<id>.reh files, largest id
// first as the converter writes them, and then its volume.reh; with
// volumeOnly, with its volume.reh alone. Sets error, naming the file, where
// the result is not Done.
CaseExpansion ExpandCaseDirectories(std::vector<std::string>& files, bool volumeOnly, std::string& error);
