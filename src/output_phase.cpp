#include "output_phase.h"

#include <cstdint>

#include "output/file_names.h"
#include "output/surface_writer.h"
#include "output/volume_writer.h"

namespace {

// The file's outcome once its writer is done: closed and kept in the set,
// or removed with its failure.
OutputOutcome Settle(OutputSet& outputs, OutputFile& file) {
  if (!file.Error.empty()) {
    DiscardOutputFile(outputs, file);
  } else {
    CloseOutputFile(outputs, file);
  }
  return OutcomeOf(file);
}

}  // namespace

OutputOutcome WriteSurfaceFiles(const char* directory, char* fileName, const Mesh& mesh, const FieldRanges& ranges,
                                OutputSet& outputs, const Progress& progress) {
  progress("Writing surface files...\n");
  // The largest id was taken unsigned: a negative id anywhere makes it negative here.
  const auto maxId = static_cast<std::int32_t>(mesh.MaxSurfaceId);
  if (maxId < 0) return {};

  SurfacePlan plan;
  if (OutputOutcome planned = PlanSurfaces(mesh, plan); planned.Failed()) return planned;
  OutputFile file;
  for (std::int32_t id = maxId; id >= 0; --id) {
    ComposeSurfaceName(fileName, directory, id);
    progress(Format("\tWriting \"%s\"...\n", fileName).c_str());
    SurfaceCounts counts;
    if (OutputOutcome numbered = NumberSurface(plan, id, counts); numbered.Failed()) return numbered;
    // Counts print as the unsigned 32-bit numbers they are, whatever the width of long.
    progress(Format("\t\t Surface contains %u vertices & %u triangles\n", static_cast<unsigned>(counts.Vertices),
                    static_cast<unsigned>(counts.Triangles))
                 .c_str());
    if (!OpenOutputFile(outputs, file, fileName)) return OutcomeOf(file);
    WriteSurface(file, plan, ranges);
    if (OutputOutcome written = Settle(outputs, file); written.Failed()) return written;
  }
  return {};
}

OutputOutcome WriteVolumeFile(const char* directory, char* fileName, const Mesh& mesh, const FieldRanges& ranges,
                              OutputSet& outputs, const Progress& progress) {
  ComposeVolumeName(fileName, directory);
  progress(Format("Writing \"%s\"...\n", fileName).c_str());
  OutputFile file;
  if (!OpenOutputFile(outputs, file, fileName)) return OutcomeOf(file);
  const std::int32_t blockTotal = WriteVolume(file, mesh, ranges);
  if (OutputOutcome written = Settle(outputs, file); written.Failed()) return written;
  progress(Format("%i blocks written to disk...\n", static_cast<int>(blockTotal)).c_str());
  return {};
}
