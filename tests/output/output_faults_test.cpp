// Output faults end the phase with a message naming the file and the system's
// reason; no partial file is left and an earlier good file survives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output/file_names.h"
#include "output_phase.h"
#include "output_fixtures.h"
#include "written_files.h"

namespace {

struct PhaseRun {
  OutputFault Fault = OutputFault::None;
  std::string Message;
  std::string Printed;
};

PhaseRun RunVolume(const std::string& directory, const Mesh& mesh) {
  char fileName[FileNameCapacity] = {};
  testing::internal::CaptureStdout();
  PhaseRun run;
  OutputSet outputs;
  // The cell blocks print their own lines; the phase's go between them.
  const auto print = [](const char* line) { std::fputs(line, stdout); };
  const OutputOutcome phase = WriteVolumeFile(directory.c_str(), fileName, mesh, DistinctRanges(), outputs, print);
  run.Fault = phase.Fault;
  run.Message = SettleOutputs(outputs, phase);
  run.Printed = testing::internal::GetCapturedStdout();
  return run;
}

PhaseRun RunSurfaces(const std::string& directory, const Mesh& mesh) {
  char fileName[FileNameCapacity] = {};
  PhaseRun run;
  OutputSet outputs;
  const OutputOutcome phase =
      WriteSurfaceFiles(directory.c_str(), fileName, mesh, DistinctRanges(), outputs, CollectLines(run.Printed));
  run.Fault = phase.Fault;
  run.Message = SettleOutputs(outputs, phase);
  return run;
}

// A mesh of `pointCount` points and tetrahedra spread over [0, 1]^3, so that
// the volume file is large and has many cell blocks.
Mesh LargeMesh(std::uint32_t pointCount, std::uint32_t tetraCount, std::uint32_t maxSurfaceId = 0) {
  std::vector<Vertex> points;
  for (std::uint32_t i = 0; i < pointCount; ++i) {
    points.push_back(TestPoint((i % 97) / 97.0 * 2.5 - 1.5, (i % 89) / 89.0 * 4.75 - 2.5,
                               (i % 83) / 83.0 * 6.75 - 3.5, i));
  }
  std::vector<Triangle> triangles;
  for (std::uint32_t i = 0; i + 2 < pointCount; i += 3) {
    triangles.push_back({{i, i + 1, i + 2}, static_cast<std::int32_t>(i / 3 % (maxSurfaceId + 1))});
  }
  std::vector<Tetrahedra> tetras;
  for (std::uint32_t i = 0; i < tetraCount; ++i) {
    tetras.push_back({{i % pointCount, (i * 7 + 1) % pointCount, (i * 13 + 2) % pointCount, (i * 31 + 3) % pointCount}});
  }
  return MakeMesh(points, triangles, tetras, maxSurfaceId);
}

// Sets a soft file-size limit for the duration of a test; SIGXFSZ is ignored
// so that an oversized write fails with EFBIG instead of killing the process.
// Windows has no such limit: the full-disk tests are skipped there.
#ifdef _WIN32
#define SKIP_WITHOUT_FILE_SIZE_LIMIT() \
  GTEST_SKIP() << "Windows has no per-process file-size limit to stage a full disk with"

struct FileSizeLimit {
  explicit FileSizeLimit(unsigned long long) {}
  bool applied = false;
};
#else
#define SKIP_WITHOUT_FILE_SIZE_LIMIT() static_cast<void>(0)

struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limit = previous;
    limit.rlim_cur = bytes;
    applied = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
  }
  rlimit previous{};
  void (*previousHandler)(int) = nullptr;
  bool applied = false;
};
#endif

std::string Reason(int error) { return std::strerror(error); }

TEST(OutputFaults, DirectoryStandingAtTheVolumeName) {
  ScratchDirectory dir;
  std::filesystem::create_directory(dir.File("volume.reh"));
  PhaseRun run = RunVolume(dir.Path, LargeMesh(10, 10));
  EXPECT_EQ(run.Message, "Unable to create \"" + dir.File("volume.reh") + "\": " + Reason(EISDIR));
  EXPECT_EQ(run.Fault, OutputFault::Uncreatable);
  EXPECT_EQ(run.Printed, "Writing \"" + dir.File("volume.reh") + "\"...\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"volume.reh"});
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("volume.reh")));
}

TEST(OutputFaults, DirectoryStandingAtASurfaceNameStopsThePhaseThere) {
  ScratchDirectory dir;
  std::filesystem::create_directory(dir.File("surface-3.reh"));
  PhaseRun run = RunSurfaces(dir.Path, LargeMesh(30, 0, 5));
  const std::string name = dir.File("surface-3.reh");
  EXPECT_EQ(run.Message, "Unable to create \"" + name + "\": " + Reason(EISDIR));
  EXPECT_EQ(run.Fault, OutputFault::Uncreatable);
  // The name and count lines of id 3 are printed, nothing after them.
  std::string tail = "\tWriting \"" + name + "\"...\n\t\t Surface contains 6 vertices & 2 triangles\n";
  ASSERT_GE(run.Printed.size(), tail.size());
  EXPECT_EQ(run.Printed.substr(run.Printed.size() - tail.size()), tail);
  // The files of ids 5 and 4, complete, went with the failed run.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"surface-3.reh"});
}

TEST(OutputFaults, MissingDirectory) {
  ScratchDirectory dir;
  std::string missing = dir.File("no such dir");
  PhaseRun run = RunSurfaces(missing, LargeMesh(3, 0));
  EXPECT_EQ(run.Message, "Unable to create \"" + missing + NameSeparator + "surface-0.reh\": " + Reason(ENOENT));
  EXPECT_EQ(run.Fault, OutputFault::Uncreatable);
  run = RunVolume(missing, LargeMesh(3, 0));
  EXPECT_EQ(run.Message, "Unable to create \"" + missing + NameSeparator + "volume.reh\": " + Reason(ENOENT));
  EXPECT_EQ(run.Fault, OutputFault::Uncreatable);
  EXPECT_EQ(run.Printed, "Writing \"" + missing + NameSeparator + "volume.reh\"...\n");
  EXPECT_TRUE(dir.Entries().empty());
}

// Where no file may be created: a directory without write permission, or,
// for a user whom permission bits do not stop (root), a directory of the
// kernel's own file system that refuses new files. Returns "" when neither can
// be staged; error receives the reason a probe file was refused.
std::string UnwritableDirectory(const ScratchDirectory& scratch, int& error) {
  std::string locked = scratch.File("locked");
  std::filesystem::create_directory(locked);
  chmod(locked.c_str(), 0555);
  for (const std::string& dir : {locked, std::string("/sys")}) {
    std::string probe = dir + "/fgrid2reh-probe";
    errno = 0;
    if (std::FILE* file = std::fopen(probe.c_str(), "wb")) {
      std::fclose(file);
      std::remove(probe.c_str());
      continue;
    }
    error = errno;
    return dir;
  }
  return "";
}

TEST(OutputFaults, DirectoryThatRefusesNewFiles) {
  ScratchDirectory scratch;
  int error = 0;
  std::string dir = UnwritableDirectory(scratch, error);
  if (dir.empty()) GTEST_SKIP() << "no directory here refuses new files to this user";
  PhaseRun run = RunVolume(dir, LargeMesh(10, 10));
  EXPECT_EQ(run.Message, "Unable to create \"" + dir + NameSeparator + "volume.reh\": " + Reason(error));
  EXPECT_EQ(run.Fault, OutputFault::Uncreatable);
  EXPECT_FALSE(std::filesystem::exists(dir + "/volume.reh.partial"));
  run = RunSurfaces(dir, LargeMesh(10, 0));
  EXPECT_EQ(run.Message, "Unable to create \"" + dir + NameSeparator + "surface-0.reh\": " + Reason(error));
  EXPECT_EQ(run.Fault, OutputFault::Uncreatable);
}

TEST(OutputFaults, FullDiskWhileWritingPointsKeepsTheEarlierFile) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
  ScratchDirectory dir;
  // A good small run first.
  ASSERT_EQ(RunVolume(dir.Path, LargeMesh(10, 10)).Message, "");
  Bytes earlier = ReadFileBytes(dir.File("volume.reh"));

  // 40,000 points are 2.9 MB: the limit is hit inside the point block.
  PhaseRun run;
  {
    FileSizeLimit limit(1 << 20);
    ASSERT_TRUE(limit.applied);
    run = RunVolume(dir.Path, LargeMesh(40'000, 100));
  }
  EXPECT_EQ(run.Message, "Unable to write \"" + dir.File("volume.reh") + "\": " + Reason(EFBIG));
  EXPECT_EQ(run.Fault, OutputFault::Unwritable);
  // Nothing after the file's name: the failure ends the phase before "Quadrant 1".
  EXPECT_EQ(run.Printed, "Writing \"" + dir.File("volume.reh") + "\"...\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"volume.reh"});
  EXPECT_EQ(FirstDifference(earlier, ReadFileBytes(dir.File("volume.reh"))), "");
}

TEST(OutputFaults, FullDiskWhileWritingCellBlocks) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
  ScratchDirectory dir;
  // The points fit under the limit; the cell blocks do not.
  PhaseRun run;
  {
    FileSizeLimit limit(3 << 20);
    ASSERT_TRUE(limit.applied);
    run = RunVolume(dir.Path, LargeMesh(1000, 400'000));
  }
  EXPECT_EQ(run.Message, "Unable to write \"" + dir.File("volume.reh") + "\": " + Reason(EFBIG));
  EXPECT_EQ(run.Fault, OutputFault::Unwritable);
  EXPECT_NE(run.Printed.find("Writing a block containing"), std::string::npos);
  EXPECT_EQ(run.Printed.find("blocks written to disk"), std::string::npos);
  // The last line printed is a block line or a quadrant line: the one whose
  // record was pending when the write failed.
  std::string last = run.Printed.substr(run.Printed.rfind('\n', run.Printed.size() - 2) + 1);
  EXPECT_TRUE(last.rfind("Writing a block containing", 0) == 0 || last.rfind("Quadrant", 0) == 0) << last;
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(OutputFaults, FullDiskWhileWritingASurface) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
  ScratchDirectory dir;
  ASSERT_EQ(RunSurfaces(dir.Path, LargeMesh(30, 0, 2)).Message, "");
  Bytes earlier = ReadFileBytes(dir.File("surface-2.reh"));
  PhaseRun run;
  {
    FileSizeLimit limit(64 << 10);
    ASSERT_TRUE(limit.applied);
    // Surface 2 holds 9,999 points: 720 KB.
    run = RunSurfaces(dir.Path, LargeMesh(30'000, 0, 2));
  }
  const std::string name = dir.File("surface-2.reh");
  EXPECT_EQ(run.Message, "Unable to write \"" + name + "\": " + Reason(EFBIG));
  EXPECT_EQ(run.Fault, OutputFault::Unwritable);
  EXPECT_EQ(run.Printed, "Writing surface files...\n\tWriting \"" + name +
                             "\"...\n\t\t Surface contains 9999 vertices & 3333 triangles\n");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"surface-0.reh", "surface-1.reh", "surface-2.reh"}));
  EXPECT_EQ(FirstDifference(earlier, ReadFileBytes(name)), "");
}

}  // namespace
