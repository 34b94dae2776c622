// Names and the surface id that the one rule for a surface file's name gives
// each, -1 for a name that is not a surface file's: the id as the converter
// composes it, no sign, no leading zero, at most 2147483647. The converter's
// and reh-inspect's readings of the rule are both held to this table.
#pragma once

#include <cstdint>

struct SurfaceNameCase {
  const char* Name;
  std::int64_t Id;
};

inline constexpr SurfaceNameCase SurfaceNameCases[] = {
    {"surface-0.reh", 0},           {"surface-7.reh", 7},
    {"surface-10.reh", 10},         {"surface-2147483647.reh", 2147483647},
    {"surface-2147483648.reh", -1}, {"surface-99999999999.reh", -1},
    {"surface-007.reh", -1},        {"surface-00.reh", -1},
    {"surface--1.reh", -1},         {"surface-+1.reh", -1},
    {"surface- 1.reh", -1},         {"surface-.reh", -1},
    {"surface-1a.reh", -1},         {"Surface-1.reh", -1},
    {"surface-1.REH", -1},          {"surface-1.reh.partial", -1},
    {"volume.reh", -1},
};
