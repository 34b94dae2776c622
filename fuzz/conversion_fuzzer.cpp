// Fuzz target over the whole conversion of a case: both readers, the field
// ranges, the surface files and the volume file, in the order of the run,
// into a scratch directory. The input is a case as for the readers' target
// (grid, '|', flow). Besides the sanitizers' checks:
//   - a refused case leaves the directory with its two case files only;
//   - a converted case leaves exactly the files the run names, and each of
//     them passes reh-inspect's checks of its layout;
//   - every cell block lists exactly the tetrahedra with a corner strictly
//     inside its box (see CheckCellBlocks).
// Each input runs in milliseconds: the input's size bounds the counts, and a
// case with more surface ids than SurfaceIdCap is read but not written. An
// amplified input (below) takes a tenth of a second or two.
//
// A box is bisected only once it holds 100,000 tetrahedra, more than a fuzz
// input can list. A flow header whose second integer is 1 (the flow reader
// gives it no meaning) has the volume file written once more with the
// tetrahedra repeated to AmplifiedTetraCount, so that the bisection runs on
// fuzzed points: shared corners, NaN, huge and subnormal coordinates.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz_case.h"
#include "mesh/case_readers.h"
#include "output/file_names.h"
#include "commit/output_commit.h"
#include "output_phase.h"
#include "rehcheck/rehcheck.h"
#include "stats/field_ranges.h"

namespace {

constexpr std::int32_t SurfaceIdCap = 16;
constexpr std::uint32_t AmplifiedTetraCount = 120'000;

CaseFiles Files;

std::set<std::string> Listing() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Files.Directory))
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
    const std::string path = Files.Directory + "/" + name;
    FileReport report;
    InspectStatus status = InspectFile(path, haveReference ? &reference : nullptr, report);
    if (status != InspectStatus::Passed) {
      Fail(status == InspectStatus::Violation ? FormatFault(path, report.Fault) : path + ": " + report.Error);
    }
    if (!haveReference) {
      std::copy(report.Header, report.Header + sizeof reference.Bytes, reference.Bytes);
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

struct BlockBox {
  double Bounds[6];
  std::string Listed;  // the tetrahedron records of all its cell blocks, in file order
};

bool StrictlyInside(const Vertex& p, const double* b) {
  return b[0] < p.X && p.X < b[1] && b[2] < p.Y && p.Y < b[3] && b[4] < p.Z && p.Z < b[5];
}

bool InsideOrOnBoundary(const Vertex& p, const double* b) {
  return b[0] <= p.X && p.X <= b[1] && b[2] <= p.Y && p.Y <= b[3] && b[4] <= p.Z && p.Z <= b[5];
}

// The cell blocks of the volume file at path against the mesh, which its
// layout check does not hold them to. Consecutive blocks with the same bounds
// are one box (a box that cannot be split is written as several). Boxes are
// apart, so no point lies strictly inside two; each box lists exactly the
// tetrahedra with a corner strictly inside it, in ascending position; and a
// point strictly inside a quadrant lies inside or on the boundary of a box.
void CheckCellBlocks(const std::string& path, const Mesh& mesh, const FieldRanges& ranges) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<BlockBox> boxes;
  for (std::size_t at = 152 + std::size_t{72} * mesh.PointCount; at < bytes.size();) {
    double bounds[6];
    std::uint32_t count;
    std::memcpy(bounds, bytes.data() + at, sizeof bounds);
    std::memcpy(&count, bytes.data() + at + 48, sizeof count);
    if (boxes.empty() || std::memcmp(boxes.back().Bounds, bounds, sizeof bounds) != 0) {
      boxes.emplace_back();
      std::memcpy(boxes.back().Bounds, bounds, sizeof bounds);
    }
    boxes.back().Listed.append(bytes, at + 52, std::size_t{16} * count);
    at += 52 + std::size_t{16} * count;
  }

  const Vertex* points = mesh.Vertices.get();
  constexpr std::size_t NoBox = SIZE_MAX;
  std::vector<std::size_t> boxOf(mesh.PointCount, NoBox);
  for (std::uint32_t p = 0; p < mesh.PointCount; ++p) {
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      if (!StrictlyInside(points[p], boxes[b].Bounds)) continue;
      if (boxOf[p] != NoBox) Fail("point " + std::to_string(p) + " lies inside two cell block boxes");
      boxOf[p] = b;
    }
  }
  std::vector<std::string> expected(boxes.size());
  for (std::uint32_t i = 0; i < mesh.TetraCount; ++i) {
    const Tetrahedra& tetra = mesh.Tetras[i];
    for (int c = 0; c < 4; ++c) {
      const std::size_t b = boxOf[tetra.Pids[c]];
      bool earlierCorner = false;
      for (int e = 0; e < c; ++e) earlierCorner = earlierCorner || boxOf[tetra.Pids[e]] == b;
      if (b != NoBox && !earlierCorner) expected[b].append(reinterpret_cast<const char*>(&tetra), sizeof tetra);
    }
  }
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    if (boxes[b].Listed != expected[b]) {
      Fail("cell block box " + std::to_string(b) + " lists " + std::to_string(boxes[b].Listed.size() / 16) +
           " tetrahedra, but " + std::to_string(expected[b].size() / 16) + " have a corner inside it");
    }
  }

  const Vertex& low = ranges.Minimum;
  const Vertex& high = ranges.Maximum;
  const double quadrants[4][6] = {
      {low.X, ranges.CentreX, low.Y, high.Y, low.Z, ranges.CentreZ},
      {low.X, ranges.CentreX, low.Y, high.Y, ranges.CentreZ, high.Z},
      {ranges.CentreX, high.X, low.Y, high.Y, low.Z, ranges.CentreZ},
      {ranges.CentreX, high.X, low.Y, high.Y, ranges.CentreZ, high.Z},
  };
  for (std::uint32_t p = 0; p < mesh.PointCount; ++p) {
    if (boxOf[p] != NoBox) continue;
    bool inQuadrant = false;
    for (const auto& quadrant : quadrants) inQuadrant = inQuadrant || StrictlyInside(points[p], quadrant);
    if (!inQuadrant) continue;
    bool onBoundary = false;
    for (const BlockBox& box : boxes) onBoundary = onBoundary || InsideOrOnBoundary(points[p], box.Bounds);
    if (!onBoundary) Fail("point " + std::to_string(p) + " lies inside a quadrant but in no cell block box");
  }
}

// The mesh with its tetrahedra repeated, in order, to AmplifiedTetraCount.
Mesh Amplified(const Mesh& mesh) {
  Mesh amplified;
  amplified.PointCount = mesh.PointCount;
  amplified.TetraCount = AmplifiedTetraCount;
  amplified.Vertices = std::make_unique<Vertex[]>(mesh.PointCount);
  std::copy(mesh.Vertices.get(), mesh.Vertices.get() + mesh.PointCount, amplified.Vertices.get());
  amplified.Tetras = std::make_unique<Tetrahedra[]>(AmplifiedTetraCount);
  for (std::uint32_t i = 0; i < AmplifiedTetraCount; ++i) amplified.Tetras[i] = mesh.Tetras[i % mesh.TetraCount];
  return amplified;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Files = StartTarget();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzCase input = SplitCase(data, size);
  WriteCase(Files, input);

  Mesh mesh;
  ReadOutcome read = ReadGrid(OpenForReading(Files.GridPath), Files.GridPath.c_str(), mesh, IgnoreProgress);
  if (read.Failed()) {
    CheckRefusal(read.Message, Files.GridPath, input.Grid);
    CheckOnlyCaseFiles("after a refused grid");
    return 0;
  }
  read = ReadFlow(OpenForReading(Files.FlowPath), Files.FlowPath.c_str(), mesh, IgnoreProgress);
  if (read.Failed()) {
    CheckRefusal(read.Message, Files.FlowPath, input.Flow);
    CheckOnlyCaseFiles("after a refused flow");
    return 0;
  }

  FieldRanges ranges;
  ComputeFieldRanges(mesh.PointCount, mesh.Vertices.get(), ranges, IgnoreProgress);
  if (static_cast<std::int32_t>(mesh.MaxSurfaceId) > SurfaceIdCap) return 0;

  char fileName[FileNameCapacity] = {};
  OutputSet outputs;
  std::string message = WriteSurfaceFiles(Files.Directory.c_str(), fileName, mesh, ranges, outputs, IgnoreProgress).Message;
  if (!message.empty()) Fail("the surface files failed: " + message);
  message = WriteVolumeFile(Files.Directory.c_str(), fileName, mesh, ranges, outputs, IgnoreProgress).Message;
  if (!message.empty()) Fail("the volume file failed: " + message);
  const auto largestSurfaceId = static_cast<std::int32_t>(mesh.MaxSurfaceId);
  message = CommitOutputSet(outputs, Files.Directory.c_str(), largestSurfaceId, IgnoreProgress).Message;
  if (!message.empty()) Fail("the renames failed: " + message);
  CheckCellBlocks(Files.Directory + "/volume.reh", mesh, ranges);
  CheckAndRemoveOutput(mesh);

  if (mesh.TetraCount == 0 || SecondFlowHeaderInteger(input.Flow) != 1) return 0;
  const Mesh amplified = Amplified(mesh);
  message = WriteVolumeFile(Files.Directory.c_str(), fileName, amplified, ranges, outputs, IgnoreProgress).Message;
  if (!message.empty()) Fail("the amplified volume file failed: " + message);
  message = CommitOutputSet(outputs, Files.Directory.c_str(), largestSurfaceId, IgnoreProgress).Message;
  if (!message.empty()) Fail("the amplified volume file's rename failed: " + message);
  // Its layout was checked above; here the bisection is what is new.
  CheckCellBlocks(Files.Directory + "/volume.reh", amplified, ranges);
  std::filesystem::remove(Files.Directory + "/volume.reh");
  return 0;
}
