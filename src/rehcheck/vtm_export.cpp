// A checked case as one VTK XML multiblock file (.vtm): the volume and every
// surface as blocks named by what they are, each written beside it as a .vtu
// file in a folder named as the .vtm file without its extension, as VTK's own
// writer lays a multiblock dataset out. VTK's and ParaView's readers open it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "rehcheck/rehcheck.h"

namespace {

namespace fs = std::filesystem;

// A block's name: "volume", or "surface_<id>", which VTK keeps whole where it
// names blocks for selectors (it would drop a hyphen).
std::string BlockName(const std::string& path, RehKind kind) {
  if (kind == RehKind::Volume) return "volume";
  return "surface_" + std::to_string(SurfaceIdFromName(fs::path(path).filename().string()));
}

void RemoveQuietly(const fs::path& path) {
  std::error_code code;
  fs::remove(path, code);
}

}  // namespace

bool WriteVtm(const std::vector<FileReport>& reports, const std::string& vtmPath, std::string& error,
              const std::vector<std::uint32_t>* extra) {
  const fs::path index(vtmPath);
  const fs::path folder = index.parent_path() / index.stem();
  std::error_code code;
  if (fs::exists(fs::symlink_status(folder, code)) && !fs::is_directory(fs::symlink_status(folder, code))) {
    error = folder.string() + ": not a directory, where the blocks of " + vtmPath + " go";
    return false;
  }
  fs::create_directories(folder, code);
  if (code) {
    error = folder.string() + ": " + code.message();
    return false;
  }
  // The volume first, then the surfaces in order of id.
  std::vector<const FileReport*> order;
  for (const FileReport& report : reports) {
    if (report.Kind == RehKind::Volume) order.push_back(&report);
  }
  for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
    if (it->Kind == RehKind::Surface) order.push_back(&*it);
  }
  std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<VTKFile type=\"vtkMultiBlockDataSet\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n"
      "<vtkMultiBlockDataSet>\n";
  std::vector<fs::path> written;
  bool done = true;
  for (std::size_t i = 0; i < order.size() && done; ++i) {
    const FileReport& report = *order[i];
    const std::string name = BlockName(report.Path, report.Kind);
    const fs::path piece = folder / (name + ".vtu");
    done = WriteVtu(report.Path, report, piece.string(), error, false,
                    report.Kind == RehKind::Volume ? extra : nullptr);
    if (done) written.push_back(piece);
    text += "<DataSet index=\"" + std::to_string(i) + "\" name=\"" + name + "\" file=\"" +
            (index.stem() / (name + ".vtu")).generic_string() + "\"/>\n";
  }
  text += "</vtkMultiBlockDataSet>\n</VTKFile>\n";
  if (done) {
    std::FILE* file = std::fopen(vtmPath.c_str(), "wb");
    done = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file != nullptr) done = std::fclose(file) == 0 && done;
    if (!done) {
      error = vtmPath + ": " + std::strerror(errno);
      RemoveQuietly(vtmPath);
    }
  }
  // Nothing half written: the blocks go with a failed index.
  if (!done) {
    for (const fs::path& piece : written) RemoveQuietly(piece);
    fs::remove(folder, code);  // only where it is empty
  }
  return done;
}
