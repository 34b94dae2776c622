#include "output/volume_writer.h"

#include "output/cell_blocks.h"
#include "output/file_names.h"
#include "output/layouts.h"
#include "system/console.h"

std::string WriteVolumeFile(const char* directory, char* fileName, const Mesh& mesh,
                            const FieldRanges& ranges, OutputSet& outputs) {
  ComposeVolumeName(fileName, directory);
  Print("Writing \"%s\"...\n", fileName);

  OutputFile file;
  if (!OpenOutputFile(outputs, file, fileName)) return file.Error;
  WriteFileHeader(file, ranges);
  WriteCount(file, mesh.PointCount);
  WriteVertexRecords(file, mesh.Vertices.get(), mesh.PointCount);

  const double minX = ranges.Minimum.X;
  const double maxX = ranges.Maximum.X;
  const double minY = ranges.Minimum.Y;
  const double maxY = ranges.Maximum.Y;
  const double minZ = ranges.Minimum.Z;
  const double maxZ = ranges.Maximum.Z;
  const double centreX = ranges.CentreX;
  const double centreZ = ranges.CentreZ;
  // The quadrants halve X and Z about the centre and keep Y whole.
  const Box quadrants[4] = {
      {{minX, centreX, minY, maxY, minZ, centreZ}},
      {{minX, centreX, minY, maxY, centreZ, maxZ}},
      {{centreX, maxX, minY, maxY, minZ, centreZ}},
      {{centreX, maxX, minY, maxY, centreZ, maxZ}},
  };
  const char* const quadrantLines[4] = {"Quadrant 1", "Quadrant 2", "Quadrant 3", "Quadrant 4"};
  std::int32_t blockTotal = WriteCellBlocksOfBoxes(file, mesh.Vertices.get(), mesh.PointCount,
                                                   mesh.Tetras.get(), mesh.TetraCount, quadrants,
                                                   4, quadrantLines);
  if (!file.Error.empty()) {
    DiscardOutputFile(file);
    return file.Error;
  }
  if (!CloseOutputFile(file)) return file.Error;
  Print("%i blocks written to disk...\n", static_cast<int>(blockTotal));
  return "";
}
