// A volume file's listings against its grid: how many tetrahedra the grid
// has, how many distinct ones the cell blocks list, and how many none lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rehcheck/rehcheck.h"

// Why a tetrahedron can be listed in no cell block, in the words that every
// tool of the project uses for it.
inline constexpr const char* UnlistedTetrahedraReason =
    "A cell block lists a tetrahedron only when one of its corners lies strictly inside the block's box, so a "
    "tetrahedron whose corners all lie on the domain's outer faces or on cutting planes is listed in none.";

// The grid file of the case that a volume file was converted from: city.fgrid
// beside it.
std::string GridBeside(const std::string& volumePath);

// The tetrahedron count of a grid file, the third integer of its header, read
// as the converter reads it (C's "%li": decimal, 0x hexadecimal, leading-0
// octal), where the grid is the one that the volume file at volumePath was
// converted from: its point count is pointCount and its coordinates ("%lf")
// are the volume file's, bit for bit. Returns false with error set when the
// file cannot be read, its header holds no three counts, or it is another
// case's grid.
bool ReadGridTetraCount(const std::string& gridPath, const std::string& volumePath, std::uint32_t pointCount,
                        std::uint32_t& count, std::string& error);

// The tetrahedra of the grid that no cell block of the checked volume file
// lists (none of their corners strictly inside a block's box), four 0-based
// point indices each, in grid order, where the grid is the file's own as
// for ReadGridTetraCount and holds exactly the file's distinct tetrahedra
// and these. Returns false with error set otherwise.
bool ReadGridUnlisted(const std::string& gridPath, const std::string& volumePath, const VolumeSummary& volume,
                      std::vector<std::uint32_t>& corners, std::string& error);

// The lines that set the volume's distinct tetrahedra against the grid's
// count, with the reason when some are listed nowhere.
std::string FormatListingCounts(const VolumeSummary& volume, const std::string& gridPath,
                                std::uint32_t gridTetras);
