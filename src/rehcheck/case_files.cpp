#include "rehcheck/case_files.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "rehcheck/rehcheck.h"

namespace {

namespace fs = std::filesystem;

// The output files of one directory, in the order the converter writes them.
std::vector<std::string> OutputFilesOf(const std::string& directory, bool volumeOnly) {
  std::vector<std::pair<std::int64_t, std::string>> surfaces;
  std::error_code code;
  if (!volumeOnly) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, code)) {
      const std::string name = entry.path().filename().string();
      const std::int64_t id = SurfaceIdFromName(name);
      if (id < 0 || !entry.is_regular_file(code)) continue;
      surfaces.emplace_back(id, (fs::path(directory) / name).string());
    }
  }
  std::sort(surfaces.begin(), surfaces.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> files;
  for (auto& surface : surfaces) files.push_back(std::move(surface.second));
  const fs::path volume = fs::path(directory) / "volume.reh";
  if (fs::is_regular_file(volume, code)) files.push_back(volume.string());
  return files;
}

}  // namespace

bool ExpandCaseDirectories(std::vector<std::string>& files, bool volumeOnly, std::string& error) {
  std::vector<std::string> expanded;
  for (const std::string& file : files) {
    std::error_code code;
    if (!fs::is_directory(file, code)) {
      expanded.push_back(file);
      continue;
    }
    const std::vector<std::string> outputs = OutputFilesOf(file, volumeOnly);
    if (outputs.empty()) {
      error = file + ": no " + (volumeOnly ? "volume.reh" : "surface-<id>.reh or volume.reh") +
              " in this directory; convert the case in it with fgrid2reh first";
      return false;
    }
    expanded.insert(expanded.end(), outputs.begin(), outputs.end());
  }
  files = std::move(expanded);
  return true;
}
