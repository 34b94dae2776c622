#include "output/file_names.h"

#include <cstdio>

void ComposeSurfaceName(char* fileName, const char* directory, std::int32_t surfaceId) {
  std::snprintf(fileName, FileNameCapacity, "%s%csurface-%i.reh", directory, OutputSeparator,
                static_cast<int>(surfaceId));
}

void ComposeVolumeName(char* fileName, const char* directory) {
  std::snprintf(fileName, FileNameCapacity, "%s%cvolume.reh", directory, OutputSeparator);
}

std::string NameInDirectory(const char* directory, const char* name) {
  return std::string(directory) + OutputSeparator + name;
}
