/*
 * Builds the paths of the output files and recognises their base names again. SurfaceIdOfName
 * undoes the name part of ComposeSurfaceName, and IsOutputName rests on that parse, so the written
 * form and the parsed form have to change together.
 */
#include "output/file_names.h"

#include <cstdint>
#include <cstdio>

void ComposeSurfaceName(char* fileName, const char* directory, std::int32_t surfaceId) {
  std::snprintf(fileName, FileNameCapacity, "%s%csurface-%i.reh", directory, OutputSeparator,
                static_cast<int>(surfaceId));
}

std::int64_t SurfaceIdOfName(std::string_view name) {
  constexpr std::string_view Front = "surface-", Back = ".reh";
  if (name.size() <= Front.size() + Back.size() || !name.starts_with(Front) || !name.ends_with(Back)) return -1;
  const std::string_view digits = name.substr(Front.size(), name.size() - Front.size() - Back.size());
  // Ten digits hold 2147483647 and keep the 64-bit sum from overflowing; 2147483648 passes here
  // and becomes -1 at the return.
  if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return -1;
  std::int64_t id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    id = id * 10 + (c - '0');
  }
  return id <= INT32_MAX ? id : -1;
}

void ComposeVolumeName(char* fileName, const char* directory) {
  std::snprintf(fileName, FileNameCapacity, "%s%cvolume.reh", directory, OutputSeparator);
}

bool IsOutputName(std::string_view name) { return name == "volume.reh" || SurfaceIdOfName(name) >= 0; }

std::string NameInDirectory(const char* directory, const char* name) {
  return std::string(directory) + OutputSeparator + name;
}
