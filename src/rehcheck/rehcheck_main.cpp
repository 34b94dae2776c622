// reh-inspect: checks the converter's output files, prints a summary of each,
// and can write one of them as a .vtu file for ParaView.
//
// Exit status: 0 when every file passes, 1 at the first file that breaks a
// guarantee of its layout or for a directory that a conversion cut short left
// unfinished, 2 for a usage error, a file that cannot be read or a .vtu file
// that cannot be written. Summaries go to standard output, faults and errors
// to standard error.
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <memory>
#include <string>
#include <vector>

#include "rehcheck/case_files.h"
#include "rehcheck/listing_counts.h"
#include "rehcheck/rehcheck.h"

namespace {

constexpr int PassedStatus = 0;
constexpr int ViolationStatus = 1;
constexpr int UsageStatus = 2;

constexpr const char* Usage =
    "usage: reh-inspect [--vtu OUT.vtu [--keep-repeats]] FILE...\n"
    "       reh-inspect --version\n"
    "  Checks each surface-<id>.reh or volume.reh file and prints a summary; a directory\n"
    "  stands for the .reh files in it, every surface-<id>.reh from 0 to the largest id. A\n"
    "  volume.reh with its own city.fgrid beside it is also counted against the grid:\n"
    "  tetrahedra in the grid, listed, and listed nowhere.\n"
    "  --vtu OUT.vtu    also write the file as a VTK XML UnstructuredGrid (only one FILE then;\n"
    "                   a directory stands for its volume.reh), each tetrahedron once\n"
    "  --keep-repeats   with --vtu, one cell per listing, the repeats marked as duplicate\n"
    "                   ghost cells (vtkGhostType 1)\n"
    "  exit status: 0 all files pass, 1 a file breaks its layout, a case lacks a surface file or\n"
    "               its conversion was cut short,\n"
    "               2 usage or I/O error\n";

struct Arguments {
  std::vector<std::string> Files;
  std::string VtuPath;
  bool KeepRepeats = false;
  bool Help = false;
  bool Version = false;
};

bool ParseArguments(int argc, char** argv, Arguments& arguments, std::string& error) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (optionsEnded || word.empty() || word[0] != '-') {
      arguments.Files.push_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word == "--help" || word == "-h") {
      arguments.Help = true;
    } else if (word == "--version") {
      arguments.Version = true;
    } else if (word == "--keep-repeats") {
      arguments.KeepRepeats = true;
    } else if (word == "--vtu") {
      if (i + 1 == argc) {
        error = "--vtu needs the name of the file to write";
        return false;
      }
      if (!arguments.VtuPath.empty()) {
        error = "--vtu given twice";
        return false;
      }
      arguments.VtuPath = argv[++i];
    } else {
      error = "unknown option " + word;
      return false;
    }
  }
  if (arguments.Help || arguments.Version) return true;
  if (arguments.Files.empty()) {
    error = "no file given";
    return false;
  }
  if (!arguments.VtuPath.empty() && arguments.Files.size() != 1) {
    error = "--vtu writes one file: give exactly one FILE with it";
    return false;
  }
  if (arguments.KeepRepeats && arguments.VtuPath.empty()) {
    error = "--keep-repeats goes with --vtu";
    return false;
  }
  return true;
}

// The volume's listings against the grid beside it, when there is one.
std::string GridCounts(const FileReport& report) {
  const std::string grid = GridBeside(report.Path);
  std::error_code code;
  if (!std::filesystem::exists(grid, code)) return "";
  std::uint32_t gridTetras = 0;
  std::string error;
  if (!ReadGridTetraCount(grid, report.Path, report.Volume.PointCount, gridTetras, error)) {
    return "  tetrahedra listed nowhere: not counted, " + grid + ": " + error + "\n";
  }
  return FormatListingCounts(report.Volume, grid, gridTetras);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  std::string error;
  if (!ParseArguments(argc, argv, arguments, error)) {
    std::fprintf(stderr, "reh-inspect: %s\n%s", error.c_str(), Usage);
    return UsageStatus;
  }
  if (arguments.Help) {
    std::fputs(Usage, stdout);
    return PassedStatus;
  }
  if (arguments.Version) {
    std::puts("reh-inspect (fgrid2reh) " FGRID2REH_VERSION);
    return PassedStatus;
  }

  const CaseExpansion expansion = ExpandCaseDirectories(arguments.Files, !arguments.VtuPath.empty(), error);
  if (expansion != CaseExpansion::Done) {
    std::fprintf(stderr, "reh-inspect: %s\n", error.c_str());
    return expansion == CaseExpansion::Incomplete ? ViolationStatus : UsageStatus;
  }

  // A directory that a conversion is writing, or whose conversion was cut
  // short, may hold files of two runs: its files are not worth checking
  // until the converter has settled it.
  const std::vector<UnsettledDirectory> unfinished = UnsettledDirectories(arguments.Files);
  for (const UnsettledDirectory& directory : unfinished) {
    std::fprintf(stderr, "%s: %s\n", directory.Directory.c_str(), directory.Advice.c_str());
  }
  if (!unfinished.empty()) return ViolationStatus;

  std::vector<std::pair<std::string, std::unique_ptr<HeaderReference>>> references;
  FileReport report;
  for (const std::string& path : arguments.Files) {
    const std::string directory = DirectoryKey(path);
    const HeaderReference* reference = nullptr;
    for (const auto& [key, header] : references) {
      if (key == directory) reference = header.get();
    }
    report = FileReport{};
    const InspectStatus status = InspectFile(path, reference, report);
    if (status == InspectStatus::Unreadable) {
      std::fprintf(stderr, "reh-inspect: %s: %s\n", path.c_str(), report.Error.c_str());
      return UsageStatus;
    }
    if (status == InspectStatus::Violation) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", FormatFault(path, report.Fault).c_str());
      return ViolationStatus;
    }
    std::fputs(FormatSummary(report, reference).c_str(), stdout);
    if (report.Kind == RehKind::Volume) std::fputs(GridCounts(report).c_str(), stdout);
    if (reference == nullptr) {
      auto header = std::make_unique<HeaderReference>();
      header->Path = path;
      std::copy(report.Header, report.Header + RehHeaderSize, header->Bytes);
      references.emplace_back(directory, std::move(header));
    }
  }

  if (!arguments.VtuPath.empty()) {
    if (!WriteVtu(arguments.Files.front(), report, arguments.VtuPath, error, arguments.KeepRepeats)) {
      std::fprintf(stderr, "reh-inspect: %s\n", error.c_str());
      return UsageStatus;
    }
    std::printf("wrote %s\n", arguments.VtuPath.c_str());
  }
  return PassedStatus;
}
