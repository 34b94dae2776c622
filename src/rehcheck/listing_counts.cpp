#include "rehcheck/listing_counts.h"

#include <cstdio>
#include <filesystem>

#include "rehcheck/check_helpers.h"
#include "rehcheck/regular_file.h"

std::string GridBeside(const std::string& volumePath) {
  return (std::filesystem::path(volumePath).parent_path() / "city.fgrid").string();
}

bool ReadGridTetraCount(const std::string& gridPath, std::uint32_t& count, std::string& error) {
  FileVersion version;
  std::FILE* file = OpenRegularFile(gridPath, version, error);
  if (file == nullptr) return false;
  long long counts[3] = {};
  const int read = std::fscanf(file, "%lli %lli %lli", &counts[0], &counts[1], &counts[2]);
  std::fclose(file);
  if (read != 3) {
    error = "its header does not begin with three counts";
    return false;
  }
  for (const long long value : counts) {
    if (value < 0 || value > 0xFFFFFFFFLL) {
      error = "a count of its header does not fit 32 bits";
      return false;
    }
  }
  count = static_cast<std::uint32_t>(counts[2]);
  return true;
}

std::string FormatListingCounts(const VolumeSummary& volume, const std::string& gridPath,
                                std::uint32_t gridTetras) {
  const std::uint64_t listed = volume.TetraRecords - volume.ExtraListings;
  if (listed > gridTetras) {
    return Format("  grid tetrahedra %u (header of %s), fewer than the %llu distinct ones listed: that grid is "
                  "not the one this file was converted from\n",
                  gridTetras, gridPath.c_str(), Ull(listed));
  }
  std::string text = Format("  grid tetrahedra %u (header of %s), distinct ones listed %llu, listed nowhere %llu\n",
                            gridTetras,
                            gridPath.c_str(), Ull(listed),
                            Ull(gridTetras - listed));
  if (listed < gridTetras) text += std::string("  ") + UnlistedTetrahedraReason + "\n";
  return text;
}
