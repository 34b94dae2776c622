#include "rehcheck/case_files.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "rehcheck/rehcheck.h"

namespace {

namespace fs = std::filesystem;

// The output files of one directory, in the order the converter writes them,
// or false with error set where they are not a conversion's whole set: an
// entry at an output file's name that is not a regular file, or a surface
// file missing between 0 and the largest id (refused, with refused set).
bool OutputFilesOf(const std::string& directory, bool volumeOnly, std::vector<std::string>& files,
                   std::string& error, bool& refused) {
  std::vector<std::pair<std::int64_t, std::string>> surfaces;
  std::error_code code;
  if (!volumeOnly) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, code)) {
      const std::string name = entry.path().filename().string();
      const std::int64_t id = SurfaceIdFromName(name);
      if (id < 0) continue;
      const std::string path = (fs::path(directory) / name).string();
      if (!entry.is_regular_file(code)) {
        error = path + ": not a regular file; a case directory holds its surface files there";
        return false;
      }
      surfaces.emplace_back(id, path);
    }
  }
  std::sort(surfaces.begin(), surfaces.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // A conversion writes a surface file for every id from the largest down to 0.
  for (std::size_t k = 0; k < surfaces.size(); ++k) {
    const std::int64_t expected = static_cast<std::int64_t>(surfaces.size() - 1 - k);
    if (surfaces[k].first == expected) continue;
    std::int64_t missing = 0;
    for (std::size_t j = surfaces.size(); j-- > 0 && surfaces[j].first == missing;) ++missing;
    const std::int64_t largest = surfaces.front().first;
    const std::int64_t absent = largest + 1 - static_cast<std::int64_t>(surfaces.size());
    error = (fs::path(directory) / ("surface-" + std::to_string(missing) + ".reh")).string() + " is missing" +
            (absent > 1 ? " (and " + std::to_string(absent - 1) + " more surface files below id " +
                              std::to_string(largest) + ")"
                        : "") +
            ": a conversion writes a surface file for every id from the largest, " + std::to_string(largest) +
            ", down to 0; convert the case again";
    refused = true;
    return false;
  }
  for (auto& surface : surfaces) files.push_back(std::move(surface.second));
  const fs::path volume = fs::path(directory) / "volume.reh";
  if (fs::exists(fs::symlink_status(volume, code))) {
    if (!fs::is_regular_file(volume, code)) {
      error = volume.string() + ": not a regular file; a case directory holds its volume file there";
      return false;
    }
    files.push_back(volume.string());
  }
  return true;
}

}  // namespace

CaseExpansion ExpandCaseDirectories(std::vector<std::string>& files, bool volumeOnly, std::string& error) {
  std::vector<std::string> expanded;
  for (const std::string& file : files) {
    std::error_code code;
    if (!fs::is_directory(file, code)) {
      expanded.push_back(file);
      continue;
    }
    std::vector<std::string> outputs;
    bool refused = false;
    if (!OutputFilesOf(file, volumeOnly, outputs, error, refused)) {
      return refused ? CaseExpansion::Incomplete : CaseExpansion::Unusable;
    }
    if (outputs.empty()) {
      error = file + ": no " + (volumeOnly ? "volume.reh" : "surface-<id>.reh or volume.reh") +
              " in this directory; convert the case in it with fgrid2reh first";
      return CaseExpansion::Unusable;
    }
    expanded.insert(expanded.end(), outputs.begin(), outputs.end());
  }
  files = std::move(expanded);
  return CaseExpansion::Done;
}
