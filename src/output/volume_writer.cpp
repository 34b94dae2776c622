/*
 * Writes the volume file strictly front to back, then leaves the tetrahedra to the cell block
 * writer, whose return value becomes the result.
 */
#include "output/volume_writer.h"

#include "output/cell_blocks.h"
#include "output/layouts.h"

std::int32_t WriteVolume(OutputFile& file, const Mesh& mesh, const FieldRanges& ranges) {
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
  // Z changes fastest: with X 0 to 4, Z 0 to 2 and the centre at 2 and 1, the second box is X 0 to
  // 2, Z 1 to 2. Labels pair with boxes by index.
  const Box quadrants[4] = {
      {{minX, centreX, minY, maxY, minZ, centreZ}},
      {{minX, centreX, minY, maxY, centreZ, maxZ}},
      {{centreX, maxX, minY, maxY, minZ, centreZ}},
      {{centreX, maxX, minY, maxY, centreZ, maxZ}},
  };
  const char* const quadrantLines[4] = {"Quadrant 1", "Quadrant 2", "Quadrant 3", "Quadrant 4"};
  return WriteCellBlocksOfBoxes(file, mesh.Vertices.get(), mesh.PointCount, mesh.Tetras.get(), mesh.TetraCount,
                                quadrants, 4, quadrantLines);
}
