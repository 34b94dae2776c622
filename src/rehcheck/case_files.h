// Case directories among the files given: a directory stands for the output
// files that a conversion wrote into it.
#pragma once

#include <string>
#include <vector>

// Replaces each directory of files with its surface-<id>.reh files, largest id
// first as the converter writes them, and then its volume.reh; with
// volumeOnly, with its volume.reh alone. Returns false with error set for a
// directory that holds none of them.
bool ExpandCaseDirectories(std::vector<std::string>& files, bool volumeOnly, std::string& error);
