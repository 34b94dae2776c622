// reh-inspect as a program (exit statuses, where its lines go), and on the
// files that the converter itself writes.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <tuple>

#include "reh_fixture.h"
#include "scratch_directory.h"
#include "rehcheck/listing_counts.h"
#include "rehcheck/rehcheck.h"
#include "vtu_reader.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

struct CommandResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};

std::string ReadLines(const fs::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Runs a command line through the shell (cmd on Windows) with its output
// captured in dir.
CommandResult RunCommand(const fs::path& dir, const std::string& command) {
  const fs::path out = dir / "stdout.txt";
  const fs::path err = dir / "stderr.txt";
  const int raw = std::system((command + " >" + out.string() + " 2>" + err.string()).c_str());
  CommandResult run;
#ifdef _WIN32
  run.Status = raw;
#else
  run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  // As text: on Windows the lines end in CRLF.
  run.Out = ReadLines(out);
  run.Err = ReadLines(err);
  return run;
}

CommandResult Inspect(const fs::path& dir, const std::string& arguments) {
  return RunCommand(dir, std::string(REH_INSPECT_PROGRAM) + " " + arguments);
}

// A valid surface file: two triangles, the second with a repeated corner.
Bytes Surface(double density) {
  const std::vector<fixture::Point> points = {fixture::MakePoint(0, 0, 0, density, 1, 1, 2, 2),
                                              fixture::MakePoint(1, 0, 0, 2, 1, 0, 0, 0),
                                              fixture::MakePoint(0, 1, 0, 3, 1, 0, 0, 0)};
  return fixture::Surface(fixture::Header(points), points, {{{0, 1, 2}, {0, 0, -1}}, {{2, 2, 0}, {0, 0, 0}}});
}

TEST(InspectProgram, ExitStatusesAndMessages) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  const std::string a0 = (dir / "a" / "surface-0.reh").string();
  const std::string a1 = (dir / "a" / "surface-1.reh").string();
  const std::string b0 = (dir / "b" / "surface-0.reh").string();
  fixture::WriteFile(a0, Surface(1));
  fixture::WriteFile(a1, Surface(1));
  fixture::WriteFile(b0, Surface(0.5));  // another run's header, in another directory

  CommandResult run = Inspect(dir, a0 + " " + a1 + " " + b0);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find(a1 + ": surface file, 444 bytes\n  vertices 3, triangles 2, zero normals 1\n"
                         "  header: the same 148 bytes as " + a0),
            std::string::npos)
      << run.Out;
  EXPECT_TRUE(run.Err.empty()) << run.Err;

  // The files of one directory share one header; the fault names the later file.
  fixture::WriteFile(a1, Surface(0.5));
  run = Inspect(dir, a0 + " " + a1);
  EXPECT_EQ(run.Status, 1);
  // 1.0 and 0.5 differ first in the seventh byte of the double.
  EXPECT_EQ(run.Err, a1 + ": byte 34: file header: differs from the header of " + a0 +
                         " in minimum Density (the files of one directory share one header)\n");

  // The first fault stops the run: the file after it is not looked at.
  run = Inspect(dir, a0 + " " + a1 + " " + (dir / "missing.reh").string());
  EXPECT_EQ(run.Status, 1);

  run = Inspect(dir, (dir / "missing.reh").string());
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Err.find("reh-inspect: " + (dir / "missing.reh").string() + ": No such file"),
            std::string::npos)
      << run.Err;

  for (const std::string& usage : std::vector<std::string>{"", "--vtu " + (dir / "x.vtu").string() + " " + a0 + " " + b0,
                                  "--vtu", "--ascii " + a0}) {
    run = Inspect(dir, usage);
    EXPECT_EQ(run.Status, 2) << usage;
    EXPECT_NE(run.Err.find("usage: reh-inspect"), std::string::npos) << usage;
  }

  // The version is printed whatever else is given.
  run = Inspect(dir, "--version " + a0);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "reh-inspect (fgrid2reh) " FGRID2REH_VERSION "\n");

  const fs::path vtu = dir / "a.vtu";
  run = Inspect(dir, "--vtu " + vtu.string() + " " + a0);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(fixture::ReadText(vtu).find("<Piece NumberOfPoints=\"3\" NumberOfCells=\"2\">"), std::string::npos);
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// A conversion cut short while it put its files in place leaves a journal in
// the case directory; until the converter completes it, the files there are
// not checked at all.
TEST(InspectProgram, DirectoryWithAJournalIsReportedAndNotChecked) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  for (const char* sub : {"a", "b"}) {
    fs::create_directories(dir / sub);
    fixture::WriteFile(dir / sub / "surface-0.reh", Surface(1));
  }
  fixture::WriteFile(dir / "b" / "surface-1.reh", Bytes{'x'});  // would fail if it were checked
  const std::string a0 = (dir / "a" / "surface-0.reh").string();
  const std::string b0 = (dir / "b" / "surface-0.reh").string();
  const std::string b1 = (dir / "b" / "surface-1.reh").string();
  const fs::path journalA = dir / "a" / "fgrid2reh.journal";
  const fs::path journalB = dir / "b" / "fgrid2reh.journal";
  const std::string cutShort = ": a conversion of this directory was cut short while its files were put in place; "
                               "run fgrid2reh on it again to complete it\n";
  const std::string text = "fgrid2reh journal\nlargest surface id 0\nend\n";
  const Bytes journal(text.begin(), text.end());  // as the converter writes it, line breaks and all
  const auto refused = [](const std::string& why) {
    return ": fgrid2reh.journal there is not a journal that fgrid2reh completes (" + why +
           "), and every conversion of the directory refuses it; remove it, then run fgrid2reh on the directory "
           "again\n";
  };

  // Any kind of entry counts, and is neither followed nor waited on; only a
  // journal that the converter completes is worth running it again for.
  std::vector<std::tuple<const char*, std::function<void()>, std::string>> kinds = {
      {"journal", [&] { fixture::WriteFile(journalB, journal); }, cutShort},
      {"empty file", [&] { fixture::WriteFile(journalB, Bytes{}); }, refused("it is not in a journal's form")},
      {"directory", [&] { fs::create_directory(journalB); }, refused("it is a directory")},
  };
#ifndef _WIN32
  kinds.push_back({"link to nothing", [&] { fs::create_symlink(dir / "nowhere", journalB); },
                   refused("it is a link")});
  kinds.push_back({"FIFO", [&] { mkfifo(journalB.c_str(), 0600); }, refused("it is not a regular file")});
#endif
  for (const auto& [kind, make, advice] : kinds) {
    SCOPED_TRACE(kind);
    make();
    // b twice, by two spellings: one line for it, named as first given.
    const std::string b0Again = (dir / "b" / "." / "surface-0.reh").string();
    const CommandResult run = Inspect(dir, a0 + " " + b0 + " " + b1 + " " + b0Again);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, (dir / "b").string() + advice);
    fs::remove_all(journalB);
  }

  // Every such directory is named, in the order given; "." for a FILE given
  // without one.
  fixture::WriteFile(journalA, journal);
  fixture::WriteFile(journalB, journal);
#ifdef _WIN32
  const std::string cd = "cd /d ";
#else
  const std::string cd = "cd ";
#endif
  const std::string inA = cd + (dir / "a").string() + " && " + REH_INSPECT_PROGRAM;
  CommandResult run = RunCommand(dir, inA + " surface-0.reh " + fs::path("../b/surface-0.reh").string());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "." + cutShort + fs::path("../b").string() + cutShort);

  // Once the converter has completed the directory, its files are checked again.
  fs::remove(journalA);
  run = Inspect(dir, a0 + " " + b0);
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, (dir / "b").string() + cutShort);
  fs::remove(journalB);
  run = Inspect(dir, a0 + " " + b0);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find(b0 + ": surface file, 444 bytes"), std::string::npos) << run.Out;
}

// --- The converter's own files ---

// Runs the converter on the case in dir and returns the names of the .reh
// files it wrote.
std::vector<std::string> Convert(const fs::path& dir) {
  WriteText(dir / "stdin.txt", dir.string() + "\n\n");
  const CommandResult run = RunCommand(dir, std::string(FGRID2REH_PROGRAM) + " <" + (dir / "stdin.txt").string());
  EXPECT_EQ(run.Status, 0) << run.Out;
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".reh") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void ExpectAllPass(const fs::path& dir, const std::vector<std::string>& files) {
  ASSERT_FALSE(files.empty());
  std::string arguments;
  for (const std::string& f : files) arguments += " " + f;
  const CommandResult run = Inspect(dir, arguments);
  EXPECT_EQ(run.Status, 0) << run.Err;
}

#ifndef _WIN32
// A FIFO at any name that reh-inspect opens is refused at once, as what it
// is: opened plainly it would wait for a writer for ever. Each run has a
// time limit of its own, so that a wait fails the test instead of holding it.
TEST(InspectProgram, FifosAreRefusedWithoutWaiting) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  fs::copy(EXAMPLES_DIR "/small/city.fgrid", dir / "city.fgrid");
  fs::copy(EXAMPLES_DIR "/small/city.fflow", dir / "city.fflow");
  Convert(dir);
  const std::string limit = "timeout 60 ";
  fs::remove(dir / "city.fgrid");
  ASSERT_EQ(mkfifo((dir / "city.fgrid").c_str(), 0600), 0);
  CommandResult run = RunCommand(dir, limit + REH_INSPECT_PROGRAM + " " + (dir / "volume.reh").string());
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("  tetrahedra listed nowhere: not counted, " + (dir / "city.fgrid").string() +
                         ": not a regular file\n"),
            std::string::npos)
      << run.Out;

  for (const char* name : {"volume.reh", "surface-9.reh", "copy.reh"}) {
    SCOPED_TRACE(name);
    const fs::path fifo = dir / "fifos" / name;
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run = RunCommand(dir, limit + REH_INSPECT_PROGRAM + " " + fifo.string());
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Err, "reh-inspect: " + fifo.string() + ": not a regular file\n");
    fs::remove(fifo);
  }
}
#endif

TEST(InspectConverter, ExampleCaseFilesPassAndCorruptCopiesFail) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  for (const char* name : {"city.fgrid", "city.fflow"}) {
    fs::copy_file(fs::path(EXAMPLES_DIR) / "small" / name, dir / name);
  }
  const std::vector<std::string> files = Convert(dir);
  EXPECT_EQ(files.size(), 9u);  // surface-0 to surface-7 and the volume file
  ExpectAllPass(dir, files);

  // A tetrahedron index pointing past the points, in a copy of the real file.
  Bytes volume;
  {
    const std::string text = fixture::ReadText(dir / "volume.reh");
    volume.assign(text.begin(), text.end());
  }
  const std::uint32_t n = 120;
  const std::size_t firstTetra = 152 + 72 * n + 52;
  fixture::SetU32(volume, firstTetra + 4, n);
  fs::create_directories(dir / "bad");
  fixture::WriteFile(dir / "bad" / "volume.reh", volume);
  FileReport report;
  ASSERT_EQ(InspectFile((dir / "bad" / "volume.reh").string(), nullptr, report), InspectStatus::Violation);
  EXPECT_EQ(report.Fault.Offset, firstTetra + 4);
  EXPECT_EQ(report.Fault.Record, "cell block 0, tetrahedron record 0");
}

// The small example as the converter writes it, pinned by literal bytes,
// sizes and counts, and read by the checker to the same numbers: neither the
// writer nor the checker can drift from the layouts alone.
TEST(InspectConverter, ExampleCaseMatchesItsGoldenBytes) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  for (const char* name : {"city.fgrid", "city.fflow"}) {
    fs::copy_file(fs::path(EXAMPLES_DIR) / "small" / name, dir / name);
  }
  Convert(dir);
  // The magic, then minimum X = -2.5 and maximum X = 2.5.
  const Bytes headerStart = {0x53, 0x52, 0x45, 0x48, 0, 0, 0, 0, 0, 0, 0x04, 0xC0};
  const Bytes maximumX = {0, 0, 0, 0, 0, 0, 0x04, 0x40};

  struct GoldenSurface {
    const char* Name;
    std::uint64_t Size;
    std::uint32_t V;
    std::uint32_t T;
  };
  for (const GoldenSurface& golden : std::vector<GoldenSurface>{{"surface-0.reh", 3756, 30, 40},
                                                                {"surface-1.reh", 3756, 30, 40},
                                                                {"surface-2.reh", 2460, 20, 24},
                                                                {"surface-3.reh", 2460, 20, 24},
                                                                {"surface-4.reh", 156, 0, 0},
                                                                {"surface-5.reh", 2964, 24, 30},
                                                                {"surface-6.reh", 156, 0, 0},
                                                                {"surface-7.reh", 2964, 24, 30}}) {
    SCOPED_TRACE(golden.Name);
    const std::string text = fixture::ReadText(dir / golden.Name);
    const Bytes bytes(text.begin(), text.end());
    ASSERT_EQ(bytes.size(), golden.Size);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 12), headerStart);
    EXPECT_EQ(Bytes(bytes.begin() + 76, bytes.begin() + 84), maximumX);
    EXPECT_EQ(fixture::GetU32(bytes, 148), golden.V);
    EXPECT_EQ(fixture::GetU32(bytes, 152), golden.T);
    FileReport report;
    ASSERT_EQ(InspectFile((dir / golden.Name).string(), nullptr, report), InspectStatus::Passed)
        << report.Fault.Reason;
    EXPECT_EQ(report.Surface.VertexCount, golden.V);
    EXPECT_EQ(report.Surface.TriangleCount, golden.T);
  }

  // 120 points, then four cell blocks, one per quadrant, each K at byte 48 of its record.
  const std::string text = fixture::ReadText(dir / "volume.reh");
  const Bytes volume(text.begin(), text.end());
  ASSERT_EQ(volume.size(), 15272u);
  EXPECT_EQ(Bytes(volume.begin(), volume.begin() + 12), headerStart);
  EXPECT_EQ(fixture::GetU32(volume, 148), 120u);
  EXPECT_EQ(fixture::GetU32(volume, 8792 + 48), 110u);
  EXPECT_EQ(fixture::GetU32(volume, 10604 + 48), 84u);
  EXPECT_EQ(fixture::GetU32(volume, 12000 + 48), 88u);
  EXPECT_EQ(fixture::GetU32(volume, 13460 + 48), 110u);
  EXPECT_EQ(13460 + 52 + 16 * 110, 15272);
  FileReport report;
  ASSERT_EQ(InspectFile((dir / "volume.reh").string(), nullptr, report), InspectStatus::Passed)
      << report.Fault.Reason;
  EXPECT_EQ(FormatSummary(report),
            report.Path +
                ": volume file, 15272 bytes\n"
                "  points 120, cell blocks 4, tetrahedron records 392\n"
                "  tetrahedra per block: smallest 84, median 88, largest 110\n"
                "  tetrahedra listed more than once: 82 (92 listings beyond their first)\n"
                "  field              minimum                  maximum\n"
                "  X                  -2.5                     2.5\n"
                "  Y                  0                        2.25\n"
                "  Z                  -2                       2\n"
                "  Density            1.0835254390132245       1.2445061289960009\n"
                "  Energy             240590.21582988006       253460.4932501204\n"
                "  XMomentum          6.305565932065211        11.55545984279473\n"
                "  YMomentum          0                        0.4127797312049148\n"
                "  ZMomentum          -2.5357499999999997      1.87425\n"
                "  MomentumMagnitude  6.3159525298998265       11.77120078857395\n");
}

// Each cell's corners as a set, so that one tetrahedron listed twice reads alike.
std::multiset<std::vector<std::int64_t>> Tetrahedra(const vtu_reader::Vtu& vtu, bool skipDuplicates) {
  const std::vector<std::int64_t> corners = vtu_reader::Values<std::int64_t>(vtu.Arrays.at("connectivity"));
  std::vector<std::uint8_t> ghosts(vtu.Cells, 0);
  if (skipDuplicates) ghosts = vtu_reader::Values<std::uint8_t>(vtu.Arrays.at("vtkGhostType"));
  std::multiset<std::vector<std::int64_t>> cells;
  for (std::size_t i = 0; i + 4 <= corners.size(); i += 4) {
    if (ghosts[i / 4] != 0) continue;
    std::vector<std::int64_t> cell(corners.begin() + static_cast<std::ptrdiff_t>(i),
                                   corners.begin() + static_cast<std::ptrdiff_t>(i + 4));
    std::sort(cell.begin(), cell.end());
    cells.insert(cell);
  }
  return cells;
}

// The example's grid has 360 tetrahedra; its cell blocks list 300 of them (in
// 392 records), and 60 lie with all corners on outer faces or cutting planes.
TEST(InspectConverter, ExampleCountsItsListingsAgainstTheGrid) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  for (const char* name : {"city.fgrid", "city.fflow"}) {
    fs::copy_file(fs::path(EXAMPLES_DIR) / "small" / name, dir / name);
  }
  Convert(dir);
  const std::string directory = dir.string();
  CommandResult run = Inspect(dir, directory);
  EXPECT_EQ(run.Status, 0) << run.Err;
  // The case directory stands for its files, the surfaces from the largest id down.
  EXPECT_EQ(run.Out.find((dir / "surface-7.reh").string() + ": surface file"), 0u) << run.Out;
  EXPECT_NE(run.Out.find((dir / "surface-0.reh").string() + ": surface file"), std::string::npos) << run.Out;
  const std::string counts = "  grid tetrahedra 360 (header of " + (dir / "city.fgrid").string() +
                             "), distinct ones listed 300, listed nowhere 60\n  " + UnlistedTetrahedraReason + "\n";
  EXPECT_NE(run.Out.find("tetrahedron records 392\n"), std::string::npos) << run.Out;
  EXPECT_EQ(run.Out.substr(run.Out.size() - std::min(run.Out.size(), counts.size())), counts) << run.Out;

  // Each tetrahedron once by default; every listing kept, the repeats marked.
  const fs::path once = dir / "once.vtu";
  run = Inspect(dir, "--vtu " + once.string() + " " + directory);
  EXPECT_EQ(run.Status, 0) << run.Err;
  const vtu_reader::Vtu onceVtu = vtu_reader::ParseVtu(fixture::ReadText(once));
  EXPECT_EQ(onceVtu.Cells, 300u);
  const auto distinct = Tetrahedra(onceVtu, false);
  EXPECT_EQ(std::set<std::vector<std::int64_t>>(distinct.begin(), distinct.end()).size(), 300u);

  const fs::path every = dir / "every.vtu";
  run = Inspect(dir, "--vtu " + every.string() + " --keep-repeats " + (dir / "volume.reh").string());
  EXPECT_EQ(run.Status, 0) << run.Err;
  const vtu_reader::Vtu everyVtu = vtu_reader::ParseVtu(fixture::ReadText(every));
  EXPECT_EQ(everyVtu.Cells, 392u);
  const std::vector<std::uint8_t> ghosts = vtu_reader::Values<std::uint8_t>(everyVtu.Arrays.at("vtkGhostType"));
  EXPECT_EQ(std::count(ghosts.begin(), ghosts.end(), std::uint8_t{1}), 92);
  EXPECT_EQ(std::count(ghosts.begin(), ghosts.end(), std::uint8_t{0}), 300);
  EXPECT_EQ(Tetrahedra(everyVtu, true), distinct);

  // Without the grid beside it, the volume's summary is today's alone.
  fs::remove(dir / "city.fgrid");
  run = Inspect(dir, (dir / "volume.reh").string());
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.find("grid tetrahedra"), std::string::npos) << run.Out;

  // Another case's grid beside it gives no count: another point count, or
  // one coordinate that differs.
  const std::string example = ReadLines(fs::path(EXAMPLES_DIR) / "small" / "city.fgrid");
  const std::string otherPoints = "121" + example.substr(example.find_first_of(" \t\n"));
  std::string moved = example;
  const std::size_t first = moved.find_first_not_of(" \t\r\n", moved.find('\n'));
  moved.insert(first, "1");   // the first x coordinate, another number
  for (const auto& [grid, reason] : {std::pair{otherPoints, "it holds 121 points, this file 120"},
                                     std::pair{moved, "its x coordinate of point 1 is not this file's"}}) {
    WriteText(dir / "city.fgrid", grid);
    run = Inspect(dir, (dir / "volume.reh").string());
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out.find("distinct ones listed"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("  tetrahedra listed nowhere: not counted, " + (dir / "city.fgrid").string() + ": " +
                           reason),
              std::string::npos)
        << run.Out;
  }

  // A case directory that lacks a surface file between 0 and its largest id,
  // or holds something else at an output file's name, is refused by name.
  const fs::path lacking = dir / "lacking";
  fs::create_directories(lacking);
  for (const char* name : {"volume.reh", "surface-0.reh", "surface-1.reh", "surface-5.reh", "surface-7.reh"}) {
    fs::copy_file(dir / name, lacking / name);
  }
  run = Inspect(dir, lacking.string());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "reh-inspect: " + (lacking / "surface-2.reh").string() + " is missing (and 3 more surface "
                     "files below id 7): a conversion writes a surface file for every id from the largest, 7, "
                     "down to 0; convert the case again\n");
  for (const char* name : {"surface-2.reh", "surface-3.reh", "surface-4.reh", "surface-6.reh"}) {
    fs::copy_file(dir / name, lacking / name);
  }
  EXPECT_EQ(Inspect(dir, lacking.string()).Status, 0);
  for (const char* name : {"surface-3.reh", "volume.reh"}) {
    SCOPED_TRACE(name);
    fs::rename(lacking / name, lacking / "aside");
    fs::create_directories(lacking / name);
    run = Inspect(dir, lacking.string());
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Err.find("reh-inspect: " + (lacking / name).string() + ": not a regular file"), 0u) << run.Err;
    fs::remove(lacking / name);
    fs::rename(lacking / "aside", lacking / name);
  }

  // The whole case in one multiblock file; --complete takes the grid's
  // unlisted tetrahedra, and without the case's own grid refuses, writing nothing.
  const fs::path whole = dir / "whole.vtm";
  run = Inspect(dir, "--vtm " + whole.string() + " " + lacking.string());
  EXPECT_EQ(run.Status, 0) << run.Err;
  const std::string index = ReadLines(whole);
  EXPECT_NE(index.find("<DataSet index=\"0\" name=\"volume\" file=\"whole/volume.vtu\"/>"), std::string::npos)
      << index;
  EXPECT_NE(index.find("<DataSet index=\"8\" name=\"surface_7\" file=\"whole/surface_7.vtu\"/>"),
            std::string::npos)
      << index;
  EXPECT_EQ(vtu_reader::ParseVtu(fixture::ReadText(dir / "whole" / "volume.vtu")).Cells, 300u);
  fs::remove_all(dir / "whole");
  fs::remove(whole);
  run = Inspect(dir, "--vtm " + whole.string() + " --complete " + lacking.string());
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Err.find((lacking / "city.fgrid").string() + ": "), std::string::npos) << run.Err;
  EXPECT_FALSE(fs::exists(whole));
  EXPECT_FALSE(fs::exists(dir / "whole"));
  fs::copy_file(fs::path(EXAMPLES_DIR) / "small" / "city.fgrid", lacking / "city.fgrid");
  run = Inspect(dir, "--vtm " + whole.string() + " --complete " + lacking.string());
  EXPECT_EQ(run.Status, 0) << run.Err;
  const vtu_reader::Vtu completed = vtu_reader::ParseVtu(fixture::ReadText(dir / "whole" / "volume.vtu"));
  EXPECT_EQ(completed.Cells, 360u);
  const std::vector<std::int32_t> blockNumbers = vtu_reader::Values<std::int32_t>(completed.Arrays.at("Block"));
  EXPECT_EQ(std::count(blockNumbers.begin(), blockNumbers.end(), -1), 60);
  for (const auto& [arguments, words] :
       {std::pair<std::string, std::string>{"--vtm " + whole.string() + " " + (lacking / "volume.reh").string(),
                                            "give exactly one case directory"},
        {"--vtm " + whole.string() + " --vtu x.vtu " + lacking.string(), "give one of them"},
        {"--complete " + lacking.string(), "--complete goes with --vtu or --vtm"}}) {
    run = Inspect(dir, arguments);
    EXPECT_EQ(run.Status, 2) << arguments;
    EXPECT_NE(run.Err.find(words), std::string::npos) << run.Err;
  }

  // A directory with no output files, and --keep-repeats without --vtu.
  fs::create_directories(dir / "empty");
  run = Inspect(dir, (dir / "empty").string());
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Err.find("convert the case in it with fgrid2reh first"), std::string::npos) << run.Err;
  run = Inspect(dir, "--keep-repeats " + directory);
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Err.find("--keep-repeats goes with --vtu"), std::string::npos) << run.Err;
}

// Enough tetrahedra that every quadrant box is bisected.
TEST(InspectConverter, BisectedCaseFilesPass) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  const CommandResult made = RunCommand(dir, std::string(MAKE_CASE_PROGRAM) + " " + dir.string() + " --tetras 450000");
  ASSERT_EQ(made.Status, 0) << made.Err;
  const std::vector<std::string> files = Convert(dir);
  ExpectAllPass(dir, files);
  FileReport report;
  ASSERT_EQ(InspectFile((dir / "volume.reh").string(), nullptr, report), InspectStatus::Passed);
  EXPECT_GT(report.Volume.BlockSizes.size(), 4u);
  EXPECT_GT(report.Volume.RepeatedTetras, 0u);
}

// No tetrahedra, a triangle with a repeated corner (zero normal), a corner far
// out, a NaN density (NaN in the header's fold), an infinite energy, unused
// ids.
TEST(InspectConverter, EdgeCaseFilesPass) {
  const ScratchDirectory scratch;
  const fs::path dir = scratch.Path;
  WriteText(dir / "city.fgrid",
            "5 4 0\n0 1 0 0 1\n0 0 1 0 1\n0 0 0 1e300 1\n"
            "1 2 3\n1 1 4\n2 3 5\n1 1 2\n0 0 3 0\n");
  WriteText(dir / "city.fflow", "5 0 0\n1 2 3 nan 5\n0 0 0 0 0\n1 1 1 1 1\n3 4 0 0 -2\n9 9 9 9 inf\n");
  const std::vector<std::string> files = Convert(dir);
  EXPECT_EQ(files.size(), 5u);  // surface-0 to surface-3, volume
  ExpectAllPass(dir, files);
  FileReport report;
  ASSERT_EQ(InspectFile((dir / "surface-0.reh").string(), nullptr, report), InspectStatus::Passed);
  EXPECT_EQ(report.Surface.TriangleCount, 3u);
  EXPECT_EQ(report.Surface.ZeroNormals, 2u);
  ASSERT_EQ(InspectFile((dir / "volume.reh").string(), nullptr, report), InspectStatus::Passed);
  EXPECT_EQ(report.Volume.BlockSizes, (std::vector<std::uint32_t>{0, 0, 0, 0}));
}

}  // namespace
