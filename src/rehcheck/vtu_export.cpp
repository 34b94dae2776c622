// A checked file as a VTK XML UnstructuredGrid, the form ParaView and VTK's
// readers open as it is. The values go into one appended raw block, little-
// endian with 64-bit length headers, so every double arrives bit for bit (NaN
// and infinities included) and big volume files stay compact. Each array is
// one streaming pass over the source file; nothing of the file is held whole.
//
//   Points        X Y Z                       Float64 x 3
//   PointData     Density, Energy             Float64
//                 Momentum                    Float64 x 3 (XMomentum YMomentum ZMomentum)
//                 MomentumMagnitude           Float64
//   CellData      surface: Normal             Float64 x 3
//                 volume:  Block              Int32, the cell block's number from 0 in file order,
//                                             -1 for a tetrahedron added from the grid
//                          vtkGhostType       UInt8, with every listing kept: 1 (a duplicate
//                                             cell) for a listing beyond the first, else 0
//   Cells         triangles (VTK type 5) or tetrahedra (VTK type 10); a tetrahedron
//                 listed in several cell blocks is one cell, at its first listing, or
//                 one cell per listing when every listing is kept
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rehcheck/check_helpers.h"
#include "rehcheck/rehcheck.h"
#include "rehcheck/reh_layout.h"

namespace {

constexpr std::uint8_t VtkTriangle = 5;
constexpr std::uint8_t VtkTetra = 10;
// VTK's ghost-cell flag for a cell that another cell repeats: filters such as
// Integrate Variables count such a cell once.
constexpr std::uint8_t VtkDuplicateCell = 1;
constexpr std::size_t FlushSize = std::size_t{1} << 20;

struct VtuOut {
  std::FILE* File = nullptr;
  std::vector<char> Buffer;
  bool Failed = false;
};

void Flush(VtuOut& out) {
  if (!out.Buffer.empty() && !out.Failed &&
      std::fwrite(out.Buffer.data(), 1, out.Buffer.size(), out.File) != out.Buffer.size()) {
    out.Failed = true;
  }
  out.Buffer.clear();
}

void Put(VtuOut& out, const void* bytes, std::size_t size) {
  const char* p = static_cast<const char*>(bytes);
  out.Buffer.insert(out.Buffer.end(), p, p + size);
  if (out.Buffer.size() >= FlushSize) Flush(out);
}

void PutText(VtuOut& out, const std::string& text) { Put(out, text.data(), text.size()); }

template <typename T>
void PutValue(VtuOut& out, T value) {
  Put(out, &value, sizeof value);
}

// Streams fields [first, first + count) of every vertex record.
bool PutVertexFields(VtuOut& out, ByteStream& in, std::uint64_t pointsStart, std::uint64_t points, int first,
                     int count) {
  if (!SeekByteStream(in, pointsStart)) return false;
  unsigned char record[RehVertexRecordSize];
  for (std::uint64_t i = 0; i < points; ++i) {
    if (!ReadBytes(in, record, RehVertexRecordSize)) return false;
    Put(out, record + RehFieldSize * static_cast<std::size_t>(first), RehFieldSize * static_cast<std::size_t>(count));
  }
  return true;
}

// Streams the surface's triangle records: their corners widened to Int64, or
// their normals.
bool PutTriangles(VtuOut& out, ByteStream& in, std::uint64_t start, std::uint32_t triangles, bool normals) {
  if (!SeekByteStream(in, start)) return false;
  unsigned char record[RehTriangleRecordSize];
  for (std::uint32_t j = 0; j < triangles; ++j) {
    if (!ReadBytes(in, record, RehTriangleRecordSize)) return false;
    if (normals) {
      Put(out, record + RehNormalOffset, RehVectorSize);
    } else {
      for (int c = 0; c < 3; ++c) PutValue<std::int64_t>(out, LoadU32(record + RehCornerSize * c));
    }
  }
  return true;
}

// Streams the tetrahedron records of every cell block that are written as
// cells, corners widened to Int64.
bool PutTetras(VtuOut& out, ByteStream& in, std::uint64_t blocksStart, const VolumeSummary& volume,
               bool keepRepeats, const std::vector<std::uint32_t>& extra) {
  if (!SeekByteStream(in, blocksStart)) return false;
  unsigned char record[RehBlockHeadSize];
  std::uint64_t listing = 0;
  for (const std::uint32_t k : volume.BlockSizes) {
    if (!ReadBytes(in, record, RehBlockHeadSize)) return false;
    for (std::uint32_t j = 0; j < k; ++j, ++listing) {
      if (!ReadBytes(in, record, RehTetraRecordSize)) return false;
      if (!keepRepeats && volume.LaterListings[listing]) continue;
      for (int c = 0; c < 4; ++c) PutValue<std::int64_t>(out, LoadU32(record + RehCornerSize * c));
    }
  }
  for (const std::uint32_t corner : extra) PutValue<std::int64_t>(out, corner);
  return true;
}

// Each tetrahedron written as a cell: the number of its cell block.
void PutBlockNumbers(VtuOut& out, const VolumeSummary& volume, bool keepRepeats, std::uint64_t added) {
  std::uint64_t listing = 0;
  for (std::size_t b = 0; b < volume.BlockSizes.size(); ++b) {
    for (std::uint32_t j = 0; j < volume.BlockSizes[b]; ++j, ++listing) {
      if (keepRepeats || !volume.LaterListings[listing]) PutValue<std::int32_t>(out, static_cast<std::int32_t>(b));
    }
  }
  for (std::uint64_t i = 0; i < added; ++i) PutValue<std::int32_t>(out, -1);
}

// One array of the appended block: its XML element, its byte length, and the
// pass that streams exactly those bytes.
struct DataArray {
  std::string Name;
  const char* Type;
  int Components;
  std::uint64_t Bytes;
  std::function<bool()> Write;
};

// The arrays of one XML element, between its opening and closing tags.
struct ArrayGroup {
  std::string Open;
  std::vector<DataArray> Arrays;
  std::string Close;
};

std::string ArrayElement(const DataArray& array, std::uint64_t offset) {
  std::string text = "<DataArray type=\"" + std::string(array.Type) + "\" Name=\"" + array.Name + "\"";
  if (array.Components != 1) text += " NumberOfComponents=\"" + std::to_string(array.Components) + "\"";
  return text + " format=\"appended\" offset=\"" + std::to_string(offset) + "\"/>\n";
}

// The XML, each array's offset counting the 8-byte length headers before
// it, then each array's length header and bytes in the same order.
bool PutGroups(VtuOut& out, std::uint64_t points, std::uint64_t cells, const std::vector<ArrayGroup>& groups) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n"
      "<UnstructuredGrid>\n";
  xml += "<Piece NumberOfPoints=\"" + std::to_string(points) + "\" NumberOfCells=\"" + std::to_string(cells) +
         "\">\n";
  std::uint64_t offset = 0;
  for (const ArrayGroup& group : groups) {
    xml += group.Open;
    for (const DataArray& array : group.Arrays) {
      xml += ArrayElement(array, offset);
      offset += sizeof(std::uint64_t) + array.Bytes;
    }
    xml += group.Close;
  }
  xml += "</Piece>\n</UnstructuredGrid>\n<AppendedData encoding=\"raw\">\n_";
  PutText(out, xml);
  for (const ArrayGroup& group : groups) {
    for (const DataArray& array : group.Arrays) {
      PutValue<std::uint64_t>(out, array.Bytes);
      if (!array.Write()) return false;
    }
  }
  PutText(out, "\n</AppendedData>\n</VTKFile>\n");
  return true;
}

bool WriteAll(VtuOut& out, ByteStream& in, const FileReport& report, bool keepRepeats,
              const std::vector<std::uint32_t>& extra) {
  const bool surface = report.Kind == RehKind::Surface;
  const VolumeSummary& volume = report.Volume;
  const std::uint32_t triangles = report.Surface.TriangleCount;
  const std::uint64_t points = surface ? report.Surface.VertexCount : volume.PointCount;
  const std::uint64_t added = surface ? 0 : extra.size() / 4;
  const std::uint64_t listings = keepRepeats ? volume.TetraRecords : volume.TetraRecords - volume.ExtraListings;
  const std::uint64_t cells = surface ? triangles : listings + added;
  const int cornersPerCell = surface ? 3 : 4;
  const std::uint64_t pointsStart = surface ? RehSurfaceVerticesStart : RehVolumePointsStart;
  const std::uint64_t afterPoints = pointsStart + RehVertexRecordSize * points;
  constexpr std::uint64_t Int64Size = sizeof(std::int64_t);

  // Fields [first, first + count) of every vertex record.
  auto fields = [&](int first, int count) {
    return [&, first, count] { return PutVertexFields(out, in, pointsStart, points, first, count); };
  };
  ArrayGroup pointData{"<PointData Scalars=\"Density\" Vectors=\"Momentum\">\n",
                       {{"Density", "Float64", 1, RehFieldSize * points, fields(3, 1)},
                        {"Energy", "Float64", 1, RehFieldSize * points, fields(4, 1)},
                        {"Momentum", "Float64", 3, RehVectorSize * points, fields(5, 3)},
                        {"MomentumMagnitude", "Float64", 1, RehFieldSize * points, fields(8, 1)}},
                       "</PointData>\n"};
  ArrayGroup cellData{surface ? "<CellData Normals=\"Normal\">\n" : "<CellData Scalars=\"Block\">\n", {}, "</CellData>\n"};
  if (surface) {
    cellData.Arrays.push_back({"Normal", "Float64", 3, RehVectorSize * cells,
                               [&] { return PutTriangles(out, in, afterPoints, triangles, true); }});
  } else {
    cellData.Arrays.push_back({"Block", "Int32", 1, sizeof(std::int32_t) * cells, [&] {
                                 PutBlockNumbers(out, volume, keepRepeats, added);
                                 return true;
                               }});
  }
  if (!surface && keepRepeats) {
    cellData.Arrays.push_back({"vtkGhostType", "UInt8", 1, cells, [&] {
                                 for (std::uint64_t i = 0; i < cells; ++i) {
                                   PutValue<std::uint8_t>(out, i < listings && volume.LaterListings[i]
                                                                   ? VtkDuplicateCell
                                                                   : std::uint8_t{0});
                                 }
                                 return true;
                               }});
  }
  const ArrayGroup position{"<Points>\n", {{"Points", "Float64", 3, RehVectorSize * points, fields(0, 3)}},
                            "</Points>\n"};
  const ArrayGroup cellArrays{
      "<Cells>\n",
      {{"connectivity", "Int64", 1, Int64Size * static_cast<std::uint64_t>(cornersPerCell) * cells,
        [&] {
          return surface ? PutTriangles(out, in, afterPoints, triangles, false)
                         : PutTetras(out, in, afterPoints, volume, keepRepeats, extra);
        }},
       {"offsets", "Int64", 1, Int64Size * cells,
        [&] {
          for (std::uint64_t i = 1; i <= cells; ++i) {
            PutValue<std::int64_t>(out, static_cast<std::int64_t>(static_cast<std::uint64_t>(cornersPerCell) * i));
          }
          return true;
        }},
       {"types", "UInt8", 1, cells,
        [&] {
          for (std::uint64_t i = 0; i < cells; ++i) PutValue<std::uint8_t>(out, surface ? VtkTriangle : VtkTetra);
          return true;
        }}},
      "</Cells>\n"};
  return PutGroups(out, points, cells, {pointData, cellData, position, cellArrays});
}

}  // namespace

bool WriteVtu(const std::string& rehPath, const FileReport& report, const std::string& vtuPath, std::string& error,
              bool keepRepeats, const std::vector<std::uint32_t>* extra) {
  static const std::vector<std::uint32_t> none;
  ByteStream in;
  if (!OpenByteStream(in, rehPath, error)) {
    error = rehPath + ": " + error;
    return false;
  }
  // The export trusts what the check found in the file it read.
  if (in.Version != report.Version) {
    error = rehPath + ": changed after it was checked";
    return false;
  }
  VtuOut out;
  out.File = std::fopen(vtuPath.c_str(), "wb");
  if (out.File == nullptr) {
    error = vtuPath + ": " + std::strerror(errno);
    return false;
  }
  out.Buffer.reserve(FlushSize + 64);
  const bool read = WriteAll(out, in, report, keepRepeats, extra != nullptr ? *extra : none);
  Flush(out);
  const bool closed = std::fclose(out.File) == 0;
  const bool unchanged = ByteStreamUnchanged(in);
  if (!read || !unchanged || out.Failed || !closed) {
    error = !unchanged ? rehPath + ": changed while it was read"
            : read     ? vtuPath + ": write failed"
                       : rehPath + ": read failed";
    std::remove(vtuPath.c_str());
    return false;
  }
  return true;
}
