/*
 * Compares a checked volume file with the grid it came from, to count or collect the tetrahedra
 * that no cell block lists. Both readers go through OpenOwnGrid, which accepts a grid only if its
 * point count and every coordinate match the volume file, and hands it over positioned behind the
 * coordinates. The grid is read strictly forward from there, so the order of the reads is part of
 * the format. FormatListingCounts opens nothing and works on counts already obtained.
 */
#include "rehcheck/listing_counts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "rehcheck/check_helpers.h"
#include "rehcheck/regular_file.h"

// "case/volume.reh" gives "case/city.fgrid"; a bare file name gives "city.fgrid" in the current
// directory.
std::string GridBeside(const std::string& volumePath) {
  return (std::filesystem::path(volumePath).parent_path() / "city.fgrid").string();
}

namespace {

constexpr char AxisNames[3] = {'x', 'y', 'z'};
// Vertex records read at a time from the volume file.
constexpr std::size_t RecordsAtATime = 4096;

// Whether the grid's coordinates, read on from just after its header as the
// converter reads them ("%lf", every x, then every y, then every z), are the
// volume file's, bit for bit; error says where they differ.
bool SameCoordinates(std::FILE* grid, const std::string& volumePath, std::uint32_t pointCount,
                     std::string& error) {
  FileVersion version;
  std::FILE* volume = OpenRegularFile(volumePath, version, error);
  if (volume == nullptr) return false;
  std::vector<double> records(RecordsAtATime * 9);
  bool same = true;
  for (int axis = 0; axis < 3 && same; ++axis) {
    // The grid lists one axis for all points before the next, while a volume record holds a
    // point's three coordinates together. The volume file is therefore read once per axis, from
    // its first point each time, as the grid moves on.
    if (std::fseek(volume, 152, SEEK_SET) != 0) {
      error = "the volume file's points cannot be read again";
      same = false;
      break;
    }
    for (std::uint32_t first = 0; first < pointCount && same; first += RecordsAtATime) {
      // The last batch may be smaller: 5000 points are read as 4096 and then 904.
      const std::size_t count = std::min<std::size_t>(RecordsAtATime, pointCount - first);
      if (std::fread(records.data(), 72, count, volume) != count) {
        error = "the volume file's points cannot be read again";
        same = false;
        break;
      }
      for (std::size_t i = 0; i < count && same; ++i) {
        double value = 0;
        if (std::fscanf(grid, "%lf", &value) != 1) {
          error = Format("its %c coordinate of point %llu cannot be read: it is not the grid of this file",
                         AxisNames[axis], Ull(first + i + 1));
          same = false;
        } else if (std::memcmp(&value, &records[9 * i + axis], sizeof value) != 0) {
          // Points are numbered from 1 in the messages, as the grid's own tetrahedra number them.
          error = Format("its %c coordinate of point %llu is not this file's: it is another case's grid",
                         AxisNames[axis], Ull(first + i + 1));
          same = false;
        }
      }
    }
  }
  std::fclose(volume);
  return same;
}

// The grid, its three counts read and its coordinates found to be the
// volume file's, positioned after them; null with error set otherwise.
std::FILE* OpenOwnGrid(const std::string& gridPath, const std::string& volumePath, std::uint32_t pointCount,
                       long long (&counts)[3], std::string& error) {
  // On success the caller owns the returned file and must close it; on every failure it is closed
  // here.
  FileVersion version;
  std::FILE* file = OpenRegularFile(gridPath, version, error);
  if (file == nullptr) return nullptr;
  const int read = std::fscanf(file, "%lli %lli %lli", &counts[0], &counts[1], &counts[2]);
  bool counted = read == 3;
  if (!counted) error = "its header does not begin with three counts";
  // The range matters later: the tetrahedron count is narrowed to 32 bits, and four times the
  // triangle count must fit 64 bits. Testing counted first keeps the first error from being
  // overwritten.
  for (const long long value : counts) {
    if (counted && (value < 0 || value > 0xFFFFFFFFLL)) {
      error = "a count of its header does not fit 32 bits";
      counted = false;
    }
  }
  if (counted && counts[0] != pointCount) {
    error = Format("it holds %lld points, this file %u: it is another case's grid", counts[0], pointCount);
    counted = false;
  }
  // The comparison also consumes the coordinates, which is what leaves the file at the first
  // triangle.
  if (counted && SameCoordinates(file, volumePath, pointCount, error)) return file;
  std::fclose(file);
  return nullptr;
}

}  // namespace

bool ReadGridTetraCount(const std::string& gridPath, const std::string& volumePath, std::uint32_t pointCount,
                        std::uint32_t& count, std::string& error) {
  long long counts[3] = {};
  std::FILE* file = OpenOwnGrid(gridPath, volumePath, pointCount, counts, error);
  if (file == nullptr) return false;
  std::fclose(file);
  count = static_cast<std::uint32_t>(counts[2]);
  return true;
}

// Only a true return makes corners meaningful: a failure may leave older contents or a partial
// list in it.
bool ReadGridUnlisted(const std::string& gridPath, const std::string& volumePath, const VolumeSummary& volume,
                      std::vector<std::uint32_t>& corners, std::string& error) {
  long long counts[3] = {};
  std::FILE* file = OpenOwnGrid(gridPath, volumePath, volume.PointCount, counts, error);
  if (file == nullptr) return false;
  // The triangles' corners and surface ids, then the tetrahedra, 1-based.
  const unsigned long long skipped = 4ULL * static_cast<unsigned long long>(counts[1]);
  bool read = true;
  long value = 0;
  for (unsigned long long i = 0; i < skipped && read; ++i) read = std::fscanf(file, "%li", &value) == 1;
  corners.clear();
  for (long long t = 0; t < counts[2] && read; ++t) {
    long tetra[4];
    read = std::fscanf(file, "%li %li %li %li", &tetra[0], &tetra[1], &tetra[2], &tetra[3]) == 4;
    bool inBox = false;
    for (int c = 0; c < 4 && read; ++c) {
      // The range test comes before the lookup and clears read on failure, so a bad index never
      // reaches PointInBox and ends both loops.
      read = tetra[c] >= 1 && static_cast<long long>(tetra[c]) <= static_cast<long long>(volume.PointCount);
      inBox = inBox || (read && volume.PointInBox[static_cast<std::size_t>(tetra[c] - 1)]);
    }
    // One corner inside a box is enough for a block to list the tetrahedron, so only those with
    // none are kept.
    if (read && !inBox) {
      for (const long corner : tetra) corners.push_back(static_cast<std::uint32_t>(corner - 1));
    }
  }
  std::fclose(file);
  if (!read) {
    error = "its triangles or tetrahedra cannot be read as the converter reads them";
    return false;
  }
  // A tetrahedron listed by several blocks has several records; taking off the extra ones counts
  // it once.
  const std::uint64_t listed = volume.TetraRecords - volume.ExtraListings;
  // With 10 records, 2 of them extra, and 12 corner indices collected, 8 listed and 3 unlisted
  // must make a grid count of 11.
  if (listed + corners.size() / 4 != static_cast<std::uint64_t>(counts[2])) {
    error = Format("it holds %lld tetrahedra, this file lists %llu and leaves %llu of the grid's unlisted: it is "
                   "another case's grid",
                   counts[2], Ull(listed), Ull(corners.size() / 4));
    return false;
  }
  return true;
}

std::string FormatListingCounts(const VolumeSummary& volume, const std::string& gridPath,
                                std::uint32_t gridTetras) {
  const std::uint64_t listed = volume.TetraRecords - volume.ExtraListings;
  // Besides giving its own message, this keeps the unsigned subtraction below from wrapping
  // around.
  if (listed > gridTetras) {
    return Format("  grid tetrahedra %u (header of %s), fewer than the %llu distinct ones listed: that grid is "
                  "not the one this file was converted from\n",
                  gridTetras, gridPath.c_str(), Ull(listed));
  }
  std::string text = Format("  grid tetrahedra %u (header of %s), distinct ones listed %llu, listed nowhere %llu\n",
                            gridTetras,
                            gridPath.c_str(), Ull(listed),
                            Ull(gridTetras - listed));
  // A grid of 100 with 97 listed shows 3 listed nowhere and adds the reason; when the counts are
  // equal there is nothing to explain.
  if (listed < gridTetras) text += std::string("  ") + UnlistedTetrahedraReason + "\n";
  return text;
}
