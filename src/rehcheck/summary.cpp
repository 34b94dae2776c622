/*
 * Turns the results of a check into text: one function puts a fault on a single line, the other
 * builds the summary from a report's kind, counts and raw header bytes, and both only return
 * strings, leaving the printing to the caller.
 */
#include <algorithm>

#include "rehcheck/check_helpers.h"
#include "rehcheck/rehcheck.h"

std::string FormatFault(const std::string& path, const InspectFault& fault) {
  return path + ": byte " + std::to_string(fault.Offset) + ": " + fault.Record + ": " + fault.Reason;
}

std::string FormatSummary(const FileReport& report, const HeaderReference* sameHeaderAs) {
  std::string text = report.Path + ": " + (report.Kind == RehKind::Surface ? "surface" : "volume") +
                     " file, " + std::to_string(report.Size) + " bytes";
  if (!report.KindNote.empty()) text += " (" + report.KindNote + ")";
  text += "\n";
  if (report.Kind == RehKind::Surface) {
    const SurfaceSummary& s = report.Surface;
    text += Format("  vertices %u, triangles %u, zero normals %llu\n", s.VertexCount, s.TriangleCount,
                   Ull(s.ZeroNormals));
  } else {
    const VolumeSummary& v = report.Volume;
    text += Format("  points %u, cell blocks %llu, tetrahedron records %llu\n", v.PointCount,
                   Ull(v.BlockSizes.size()), Ull(v.TetraRecords));
    if (!v.BlockSizes.empty()) {
      // Sorts a copy, because BlockSizes in the report is in file order. For sizes 4, 1, 3, 2 the
      // sorted middle index is (4 - 1) / 2 = 1, so the median shown is 2.
      std::vector<std::uint32_t> sizes = v.BlockSizes;
      std::sort(sizes.begin(), sizes.end());
      // With an even number of blocks the lower of the two middle values.
      text += Format("  tetrahedra per block: smallest %u, median %u, largest %u\n", sizes.front(),
                     sizes[(sizes.size() - 1) / 2], sizes.back());
    }
    // A tetrahedron listed three times adds one to the first number and two to the second.
    text += Format("  tetrahedra listed more than once: %llu (%llu listings beyond their first)\n",
                   Ull(v.RepeatedTetras), Ull(v.ExtraListings));
  }
  if (sameHeaderAs != nullptr) return text + "  header: the same 148 bytes as " + sameHeaderAs->Path + "\n";
  text += Format("  %-18s %-24s %s\n", "field", "minimum", "maximum");
  // Nine doubles fill one 72-byte record. The last, f = 8, is read at byte 68 for the minimum and
  // at 140 for the maximum, which ends at 148 with the header.
  for (int f = 0; f < 9; ++f) {
    text += Format("  %-18s %-24s %s\n", VertexFieldNames[f],
                   FormatDouble(LoadDouble(report.Header + RehMinimumRecordStart + RehFieldSize * f)).c_str(),
                   FormatDouble(LoadDouble(report.Header + RehMaximumRecordStart + RehFieldSize * f)).c_str());
  }
  return text;
}
