// Output names, composed in one place. The directory goes in exactly as typed.
// On Windows the separator is the backslash; on hosts whose file system does
// not take the backslash as a separator, the host's own separator is used, so
// every output file lands in the typed directory. The name printed is always
// the name opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#ifdef _WIN32
inline constexpr char OutputSeparator = '\\';
#else
inline constexpr char OutputSeparator = '/';
#endif

// Room for a 127-character directory and the longest name composed from it.
inline constexpr std::size_t FileNameCapacity = 256;

// "<directory><sep>surface-<id>.reh" into fileName (FileNameCapacity bytes).
void ComposeSurfaceName(char* fileName, const char* directory, std::int32_t surfaceId);

// The id of a base name "surface-<id>.reh" as ComposeSurfaceName writes it:
// decimal digits without sign or leading zero (only "surface-0.reh" starts
// with 0), at most 2147483647; -1 for any other name. The run's commit knows
// its own surface files by it.
std::int64_t SurfaceIdOfName(std::string_view name);

// "<directory><sep>volume.reh" into fileName (FileNameCapacity bytes).
void ComposeVolumeName(char* fileName, const char* directory);

// Whether a base name is one that the run writes: "volume.reh", or a surface
// file's name as ComposeSurfaceName writes it.
bool IsOutputName(std::string_view name);

// "<directory><sep><name>": a file of the run's own in the typed directory.
std::string NameInDirectory(const char* directory, const char* name);
