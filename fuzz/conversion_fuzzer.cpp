// Fuzz target over the whole conversion of a case: both readers, the field
// ranges, the surface files and the volume file, in the order of the run,
// into a scratch directory. The input is a case as for the readers' target
// (grid, '|', flow). Besides the sanitizers' checks:
//   - a refused case leaves the directory with its two case files only;
//   - a converted case leaves exactly the files the run names, and each of
//     them passes reh-inspect's checks of its layout.
// Each input runs in milliseconds: the input's size bounds the counts, and a
// case with more surface ids than SurfaceIdCap is read but not written.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz_case.h"
#include "inspect/inspect.h"
#include "mesh/case_readers.h"
#include "output/file_names.h"
#include "output/surface_writer.h"
#include "output/volume_writer.h"
#include "stats/field_ranges.h"

namespace {

constexpr std::int32_t SurfaceIdCap = 16;

std::string Directory;
std::string GridPath;
std::string FlowPath;

std::set<std::string> Listing() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Directory))
    names.insert(entry.path().filename().string());
  return names;
}

void CheckOnlyCaseFiles(const char* when) {
  if (Listing() != std::set<std::string>{"city.fflow", "city.fgrid"}) {
    Fail(std::string("the directory holds more than the case files ") + when);
  }
}

// Every file the run names, and nothing else, each passing the checks of its
// layout with the header of the first; then removed for the next input.
void CheckAndRemoveOutput(const Mesh& mesh) {
  const auto maxId = static_cast<std::int32_t>(mesh.MaxSurfaceId);
  std::set<std::string> expected{"city.fflow", "city.fgrid", "volume.reh"};
  for (std::int32_t id = maxId; id >= 0; --id) expected.insert("surface-" + std::to_string(id) + ".reh");
  Require(Listing() == expected, "the directory does not hold exactly the files of the run");

  std::uint64_t surfaceTriangles = 0;
  HeaderReference reference;
  bool haveReference = false;
  for (const std::string& name : expected) {
    if (name.starts_with("city.")) continue;
    const std::string path = Directory + "/" + name;
    FileReport report;
    InspectStatus status = InspectFile(path, haveReference ? &reference : nullptr, report);
    if (status != InspectStatus::Passed) {
      Fail(status == InspectStatus::Violation ? FormatFault(path, report.Fault) : path + ": " + report.Error);
    }
    if (!haveReference) {
      std::copy(report.Header, report.Header + FileHeaderSize, reference.Bytes);
      reference.Path = path;
      haveReference = true;
    }
    if (report.Kind == RehKind::Surface) surfaceTriangles += report.Surface.TriangleCount;
    if (report.Kind == RehKind::Volume) Require(report.Volume.PointCount == mesh.PointCount, "volume point count");
    std::filesystem::remove(path);
  }
  std::uint64_t carried = 0;
  for (std::uint32_t i = 0; i < mesh.TriangleCount; ++i) {
    carried += mesh.Triangles[i].SurfaceId >= 0 && mesh.Triangles[i].SurfaceId <= maxId;
  }
  Require(surfaceTriangles == carried, "the surface files do not hold every triangle of their ids");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceStandardOutput();
  Directory = MakeScratchDirectory();
  GridPath = Directory + "/city.fgrid";
  FlowPath = Directory + "/city.fflow";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzCase input = SplitCase(data, size);
  WriteCaseFile(GridPath, input.Grid);
  WriteCaseFile(FlowPath, input.Flow);

  Mesh mesh;
  std::string message = ReadGrid(OpenForReading(GridPath), GridPath.c_str(), mesh);
  if (!message.empty()) {
    CheckRefusal(message, GridPath, input.Grid);
    CheckOnlyCaseFiles("after a refused grid");
    return 0;
  }
  message = ReadFlow(OpenForReading(FlowPath), FlowPath.c_str(), mesh);
  if (!message.empty()) {
    CheckRefusal(message, FlowPath, input.Flow);
    CheckOnlyCaseFiles("after a refused flow");
    return 0;
  }

  FieldRanges ranges;
  ComputeFieldRanges(mesh.PointCount, mesh.Vertices.get(), ranges);
  if (static_cast<std::int32_t>(mesh.MaxSurfaceId) > SurfaceIdCap) return 0;

  char fileName[FileNameCapacity] = {};
  message = WriteSurfaceFiles(Directory.c_str(), fileName, mesh, ranges);
  if (!message.empty()) Fail("the surface files failed: " + message);
  message = WriteVolumeFile(Directory.c_str(), fileName, mesh, ranges);
  if (!message.empty()) Fail("the volume file failed: " + message);
  CheckAndRemoveOutput(mesh);
  return 0;
}
