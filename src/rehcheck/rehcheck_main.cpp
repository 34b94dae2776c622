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
    "usage: reh-inspect [--vtu OUT.vtu [--keep-repeats] [--complete]] FILE...\n"
    "       reh-inspect --vtm OUT.vtm [--complete] DIR\n"
    "       reh-inspect --version\n"
    "  Checks each surface-<id>.reh or volume.reh file and prints a summary; a directory\n"
    "  stands for the .reh files in it, every surface-<id>.reh from 0 to the largest id. A\n"
    "  volume.reh with its own city.fgrid beside it is also counted against the grid:\n"
    "  tetrahedra in the grid, listed, and listed nowhere.\n"
    "  --vtu OUT.vtu    also write the file as a VTK XML UnstructuredGrid (only one FILE then;\n"
    "                   a directory stands for its volume.reh), each tetrahedron once\n"
    "  --keep-repeats   with --vtu, one cell per listing, the repeats marked as duplicate\n"
    "                   ghost cells (vtkGhostType 1)\n"
    "  --vtm OUT.vtm    also write the case in DIR as one VTK XML multiblock file: the blocks\n"
    "                   volume and surface_<id>, each a .vtu file in the folder OUT beside it\n"
    "  --complete       with --vtu or --vtm, add to the volume the tetrahedra of the grid\n"
    "                   (city.fgrid beside it) that no cell block lists, in block -1\n"
    "  exit status: 0 all files pass, 1 a file breaks its layout, a case lacks a surface file or\n"
    "               its conversion was cut short,\n"
    "               2 usage or I/O error\n";

// VtuPath and VtmPath double as flags: an empty path means the option was not given, and both
// ParseArguments and main test for that.
struct Arguments {
  std::vector<std::string> Files;
  std::string VtuPath;
  std::string VtmPath;
  bool KeepRepeats = false;
  bool Complete = false;
  bool Help = false;
  bool Version = false;
};

// Works in two passes: the loop sorts the words into options and files, then the tests after it
// reject combinations that make no sense together. On false, error holds the reason, which main
// prints ahead of the usage text. The loop does not stop at --help, so an unknown option after it
// is still an error.
bool ParseArguments(int argc, char** argv, Arguments& arguments, std::string& error) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Once "--" has been seen, a name that starts with a dash is a file too. Before it, a lone "-"
    // matches no option and is refused as unknown, so it never stands for standard input.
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
    } else if (word == "--complete") {
      arguments.Complete = true;
    } else if (word == "--vtu" || word == "--vtm") {
      std::string& path = word == "--vtu" ? arguments.VtuPath : arguments.VtmPath;
      // The next word is taken as the path whatever it looks like: "--vtu --complete" names an
      // output file "--complete" and does not set Complete.
      if (i + 1 == argc) {
        error = word + " needs the name of the file to write";
        return false;
      }
      if (!path.empty()) {
        error = word + " given twice";
        return false;
      }
      path = argv[++i];
    } else {
      error = "unknown option " + word;
      return false;
    }
  }
  // Asking for help or the version needs no file, so the tests below are skipped.
  if (arguments.Help || arguments.Version) return true;
  if (arguments.Files.empty()) {
    error = "no file given";
    return false;
  }
  // This counts the words as typed, before main expands directories, so a single directory passes
  // here.
  if (!arguments.VtuPath.empty() && arguments.Files.size() != 1) {
    error = "--vtu writes one file: give exactly one FILE with it";
    return false;
  }
  if (arguments.KeepRepeats && arguments.VtuPath.empty()) {
    error = "--keep-repeats goes with --vtu";
    return false;
  }
  if (!arguments.VtmPath.empty()) {
    std::error_code code;
    if (!arguments.VtuPath.empty()) {
      error = "--vtu and --vtm: give one of them";
      return false;
    }
    // With the error code argument the query does not throw; a path that is missing or cannot be
    // examined simply counts as no directory and gets the same message.
    if (arguments.Files.size() != 1 || !std::filesystem::is_directory(arguments.Files.front(), code)) {
      error = "--vtm writes one case: give exactly one case directory with it";
      return false;
    }
  }
  if (arguments.Complete && arguments.VtuPath.empty() && arguments.VtmPath.empty()) {
    error = "--complete goes with --vtu or --vtm";
    return false;
  }
  return true;
}

// The grid's tetrahedra that no cell block lists, for --complete; false
// with error set where the grid beside the volume cannot give them.
bool UnlistedFromGrid(const FileReport& volume, std::vector<std::uint32_t>& corners, std::string& error) {
  const std::string grid = GridBeside(volume.Path);
  // corners receives four point indices for each tetrahedron, the form in which WriteVtu and
  // WriteVtm take their extra cells. On failure the reason is wrapped with the grid's path, since
  // the user named only the volume or its directory.
  if (!ReadGridUnlisted(grid, volume.Path, volume.Volume, corners, error)) {
    error = grid + ": " + error + "; --complete adds the tetrahedra that no cell block lists from the case's own grid";
    return false;
  }
  return true;
}

// The volume's listings against the grid beside it, when there is one.
std::string GridCounts(const FileReport& report) {
  const std::string grid = GridBeside(report.Path);
  std::error_code code;
  // Having no grid beside the volume is normal and adds no line to the summary.
  if (!std::filesystem::exists(grid, code)) return "";
  std::uint32_t gridTetras = 0;
  std::string error;
  // A grid that is there but cannot be counted becomes a remark in the summary and not an error:
  // the volume itself has passed, and the exit status stays as it is.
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
    // The version is joined to the text as adjacent string literals, so FGRID2REH_VERSION has to
    // be defined as a quoted string.
    std::puts("reh-inspect (fgrid2reh) " FGRID2REH_VERSION);
    return PassedStatus;
  }

  // Incomplete is a finding about the case and exits with 1, like a broken layout; the other
  // failures exit with 2. The second argument tells the expansion whether --vtu was given, where a
  // directory stands for its volume.reh alone.
  const CaseExpansion expansion = ExpandCaseDirectories(arguments.Files, !arguments.VtuPath.empty(), error);
  if (expansion != CaseExpansion::Done) {
    std::fprintf(stderr, "reh-inspect: %s\n", error.c_str());
    return expansion == CaseExpansion::Incomplete ? ViolationStatus : UsageStatus;
  }

  // A directory that a conversion is writing, or whose conversion was cut
  // short, may hold files of two runs: its files are not worth checking
  // until the converter has settled it.
  const std::vector<UnsettledDirectory> unfinished = UnsettledDirectories(arguments.Files);
  // Every unsettled directory is named before the exit, so the user can settle them all in one go.
  for (const UnsettledDirectory& directory : unfinished) {
    std::fprintf(stderr, "%s: %s\n", directory.Directory.c_str(), directory.Advice.c_str());
  }
  if (!unfinished.empty()) return ViolationStatus;

  // One entry for each directory, keyed by DirectoryKey and added when its first file has passed.
  // Later files of that directory are compared with this header.
  std::vector<std::pair<std::string, std::unique_ptr<HeaderReference>>> references;
  std::vector<FileReport> reports;  // every file's, for --vtm
  // Declared outside the loop because --vtu and --complete use it afterwards: with --vtu there is
  // one file, so what remains here is that file's report.
  FileReport report;
  for (const std::string& path : arguments.Files) {
    const std::string directory = DirectoryKey(path);
    const HeaderReference* reference = nullptr;
    for (const auto& [key, header] : references) {
      if (key == directory) reference = header.get();
    }
    // Starts each file from default values, so no counts or notes of the previous file carry over
    // and a report that was moved from is usable again.
    report = FileReport{};
    const InspectStatus status = InspectFile(path, reference, report);
    if (status == InspectStatus::Unreadable) {
      std::fprintf(stderr, "reh-inspect: %s: %s\n", path.c_str(), report.Error.c_str());
      return UsageStatus;
    }
    if (status == InspectStatus::Violation) {
      // Standard output may be buffered; flushing it first puts the summaries of the earlier files
      // ahead of the fault when both streams go to the same place.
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
    // This has to stay the last use of report in the loop, since the move takes away its path and
    // its summary vectors.
    if (!arguments.VtmPath.empty()) reports.push_back(std::move(report));
  }

  std::vector<std::uint32_t> added;
  if (arguments.Complete) {
    // With --vtm the volume is searched for among the kept reports and stays null if the case has
    // none. With --vtu it is the single report, which may turn out to be a surface file; both
    // cases end in the message below.
    const FileReport* volume = arguments.VtmPath.empty() ? &report : nullptr;
    for (const FileReport& each : reports) {
      if (each.Kind == RehKind::Volume) volume = &each;
    }
    if (volume == nullptr || volume->Kind != RehKind::Volume) {
      std::fprintf(stderr, "reh-inspect: --complete: no volume.reh to complete\n");
      return UsageStatus;
    }
    // Runs before either writer, so a grid that cannot be used ends the program before an output
    // file is started.
    if (!UnlistedFromGrid(*volume, added, error)) {
      std::fprintf(stderr, "reh-inspect: %s\n", error.c_str());
      return UsageStatus;
    }
  }
  if (!arguments.VtmPath.empty()) {
    // A null pointer means --complete was not given; an empty list means that it was and the grid
    // had nothing to add.
    if (!WriteVtm(reports, arguments.VtmPath, error, arguments.Complete ? &added : nullptr)) {
      std::fprintf(stderr, "reh-inspect: %s\n", error.c_str());
      return UsageStatus;
    }
    std::printf("wrote %s\n", arguments.VtmPath.c_str());
  }
  if (!arguments.VtuPath.empty()) {
    // The report holds counts and flags but no coordinates, so the writer is given the path of the
    // checked file as well.
    if (!WriteVtu(arguments.Files.front(), report, arguments.VtuPath, error, arguments.KeepRepeats,
                  arguments.Complete ? &added : nullptr)) {
      std::fprintf(stderr, "reh-inspect: %s\n", error.c_str());
      return UsageStatus;
    }
    std::printf("wrote %s\n", arguments.VtuPath.c_str());
  }
  return PassedStatus;
}
