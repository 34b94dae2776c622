// A case directory is a shared place: runs started together, a run beside one
// that is stopped half-way, interrupted or killed while it puts its files in
// place, names planted where a run writes, standard streams closed or a pipe
// that its reader closed. Each run must complete or be refused with its
// message, and the directory must end as one run's whole set.
//
// The tests' staged build of the program stops itself at an output step, and
// the test acts when the stop is seen: nothing here waits on a clock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "program_runner.h"

namespace {

namespace fs = std::filesystem;

// 64 points on a 4 x 4 x 4 lattice, 30 triangles on surfaces 0, 1 and 2, and
// 30 tetrahedra.
std::string LatticeGrid() {
  std::string text = "64 30 30\n";
  for (int axis = 0; axis < 3; ++axis) {
    for (int p = 0; p < 64; ++p) text += std::to_string(axis == 0 ? p % 4 : axis == 1 ? p / 4 % 4 : p / 16) + " ";
    text += "\n";
  }
  for (int i = 0; i < 30; ++i) text += std::to_string(i + 1) + " " + std::to_string(i + 2) + " " + std::to_string(i + 6) + "\n";
  for (int i = 0; i < 30; ++i) text += std::to_string(i % 3) + "\n";
  for (int i = 0; i < 30; ++i) {
    text += std::to_string(i + 1) + " " + std::to_string(i + 2) + " " + std::to_string(i + 5) + " " +
            std::to_string(i + 17) + "\n";
  }
  return text;
}

std::string UniformFlow(int value) {
  std::string text = "64 0 0\n";
  for (int field = 0; field < 5; ++field) {
    for (int p = 0; p < 64; ++p) text += std::to_string(value + p % 5) + (p < 63 ? " " : "\n");
  }
  return text;
}

const std::string Grid = LatticeGrid();
const std::string Flow = UniformFlow(1);
const std::string EarlierFlow = UniformFlow(7);  // an earlier run's: other bytes in every file

const std::vector<std::string> OutputNames = {"surface-0.reh", "surface-1.reh", "surface-2.reh", "volume.reh"};
const char* const Completed = "Complete!\n\tPress enter to exit.\n";

std::string LockRefusal(const std::string& dir) {
  return "Another conversion is writing \"" + dir + "\" now; run this one again when it has ended.\n";
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SharedDirectory : public testing::Test {
 protected:
  void SetUp() override {
    root = MakeTemporaryDirectory();
    dir = root + "/case";
    fs::create_directory(dir);
    // The bytes of a complete run of each flow, made alone in a directory of their own.
    expected = Converted(Flow);
    earlier = Converted(EarlierFlow);
    WriteCase(EarlierFlow);
    ASSERT_EQ(RunProgram(dir + "\n\n").Status, 0);
    WriteCase(Flow);
  }
  void TearDown() override { RemoveTree(root); }

  void WriteCase(const std::string& flow) {
    WriteTextFile(dir + "/city.fgrid", Grid);
    WriteTextFile(dir + "/city.fflow", flow);
  }

  std::vector<std::string> Converted(const std::string& flow) {
    const std::string alone = MakeTemporaryDirectory();
    WriteTextFile(alone + "/city.fgrid", Grid);
    WriteTextFile(alone + "/city.fflow", flow);
    EXPECT_EQ(RunProgram(alone + "\n\n").Status, 0);
    std::vector<std::string> files;
    for (const std::string& name : OutputNames) files.push_back(ReadWholeFile(alone + "/" + name));
    RemoveTree(alone);
    return files;
  }

  // The directory holds the case and exactly one run's whole set, and the
  // validator passes it.
  void ExpectWholeSet(const std::vector<std::string>& files, const std::string& why) {
    std::vector<std::string> names = {"city.fflow", "city.fgrid"};
    names.insert(names.end(), OutputNames.begin(), OutputNames.end());
    EXPECT_EQ(Entries(dir), names) << why;
    for (std::size_t i = 0; i < OutputNames.size(); ++i) {
      EXPECT_TRUE(ReadWholeFile(dir + "/" + OutputNames[i]) == files[i]) << why << ": " << OutputNames[i];
    }
    std::string command = std::string(REH_INSPECT_PROGRAM);
    for (const std::string& name : OutputNames) command += " '" + dir + "/" + name + "'";
    EXPECT_EQ(RunCommand(command + DiscardOutput), 0) << why;
  }

  ChildOptions StoppedAt(const std::string& step) {
    ChildOptions options;
    options.Program = FGRID2REH_STAGED_PROGRAM;
    options.Input = dir + "\n\n";
    options.Environment = {"FGRID2REH_STOP_AT=" + step};
    return options;
  }

  std::string root, dir;
  std::vector<std::string> expected, earlier;
};

TEST_F(SharedDirectory, RunsStartedTogetherEachCompleteOrAreRefused) {
  ChildOptions options;
  options.Input = dir + "\n\n";
  for (int round = 0; round < 5; ++round) {
    std::vector<Child> runs;
    for (int i = 0; i < 4; ++i) runs.push_back(StartChild(options));
    int completed = 0;
    for (Child& run : runs) {
      const ProgramResult result = FinishChild(run);
      if (result.Status == 0) {
        EXPECT_TRUE(result.Out.ends_with(Completed)) << result.Out;
        ++completed;
      } else {
        EXPECT_EQ(result.Status, 255);
        EXPECT_TRUE(result.Out.ends_with(LockRefusal(dir))) << result.Out;
      }
    }
    EXPECT_GE(completed, 1);
    ExpectWholeSet(expected, "round " + std::to_string(round));
  }
}

TEST_F(SharedDirectory, ASecondRunWhileTheFirstWritesTheVolumeIsRefusedAndChangesNothing) {
  Child first = StartChild(StoppedAt("created:volume.reh"));
  ASSERT_TRUE(WaitUntilStopped(first));
  const ProgramResult second = RunProgram(dir + "\n\n");
  EXPECT_EQ(second.Status, 255);
  EXPECT_EQ(second.Out, "Enter the path where city.fgrid & fflow can be found:\n" + LockRefusal(dir));
  kill(first.Pid, SIGCONT);
  const ProgramResult result = FinishChild(first);
  EXPECT_EQ(result.Status, 0);
  ExpectWholeSet(expected, "after the first run");
}

TEST_F(SharedDirectory, ARunInterruptedBesideAnotherLeavesTheDirectoryToIt) {
  Child first = StartChild(StoppedAt("created:volume.reh"));
  ASSERT_TRUE(WaitUntilStopped(first));
  kill(first.Pid, SIGTERM);
  kill(first.Pid, SIGCONT);
  const ProgramResult interrupted = FinishChild(first);
  EXPECT_EQ(interrupted.Status, 255);
  EXPECT_TRUE(interrupted.Out.ends_with("The conversion was interrupted; no output file was changed.\n"));
  ExpectWholeSet(earlier, "after the interrupted run");
  EXPECT_EQ(RunProgram(dir + "\n\n").Status, 0);
  ExpectWholeSet(expected, "after the next run");
}

// Killed after surface-2.reh is renamed and before surface-1.reh is: the next
// run completes the renames from the journal before it reads its case, even
// a case that it then refuses.
TEST_F(SharedDirectory, AKillDuringTheRenamesIsCompletedByTheNextRun) {
  Child killed = StartChild(StoppedAt("renaming:surface-1.reh"));
  ASSERT_TRUE(WaitUntilStopped(killed));
  kill(killed.Pid, SIGKILL);
  FinishChild(killed);
  EXPECT_TRUE(fs::exists(dir + "/fgrid2reh.journal"));
  EXPECT_TRUE(ReadWholeFile(dir + "/surface-2.reh") == expected[2]);
  EXPECT_TRUE(ReadWholeFile(dir + "/surface-1.reh") == earlier[1]);
  // The validator says the conversion was cut short, and checks nothing.
  EXPECT_EQ(RunCommand(std::string(REH_INSPECT_PROGRAM) + " '" + dir + "/volume.reh'" + DiscardOutput + " 2>&1"), 1);

  WriteTextFile(dir + "/city.fflow", "");
  const ProgramResult next = RunProgram(dir + "\n\n");
  EXPECT_EQ(next.Status, 255);
  EXPECT_EQ(next.Out, "Enter the path where city.fgrid & fflow can be found:\n"
                      "Completed the conversion of \"" + dir + "\" that was cut short while its files were put in "
                      "place.\n" + next.Out.substr(next.Out.find("File contains")));
  WriteTextFile(dir + "/city.fflow", Flow);
  ExpectWholeSet(expected, "after the journal was completed");
}

// Links, FIFOs and directories at the names a run writes: none is followed
// or opened, no file outside the directory changes, and the run completes.
TEST_F(SharedDirectory, NamesPlantedWhereARunWritesAreNeverFollowedOrOpened) {
  const std::string outside = root + "/outside";
  struct Case { const char* name; const char* planted; };
  const Case cases[] = {
      {"link at a final name", "surface-2.reh"},      {"link at a final name", "volume.reh"},
      {"FIFO at a final name", "surface-1.reh"},      {"FIFO at a final name", "volume.reh"},
      {"link at an old temporary name", "volume.reh.partial"},
      {"FIFO at an old temporary name", "surface-2.reh.partial"},
      {"directory at an old temporary name", "volume.reh.partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.planted);
    WriteTextFile(outside, "not the program's\n");
    const std::string at = dir + "/" + c.planted;
    fs::remove(at);
    const std::string kind = c.name;
    if (kind.starts_with("link")) fs::create_symlink(outside, at);
    if (kind.starts_with("FIFO")) {
      ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
    }
    if (kind.starts_with("directory")) fs::create_directory(at);
    const ProgramResult result = RunProgram(dir + "\n\n");
    EXPECT_EQ(result.Status, 0) << result.Out;
    EXPECT_EQ(ReadWholeFile(outside), "not the program's\n");
    const bool temporary = kind.find("temporary") != std::string::npos;
    if (temporary) {
      // Not the run's own: left as it was.
      EXPECT_TRUE(fs::is_symlink(at) || fs::is_fifo(fs::symlink_status(at)) || fs::is_directory(at));
      fs::remove(at);
    }
    ExpectWholeSet(expected, c.name);
  }
}

TEST_F(SharedDirectory, ARunWithoutStandardStreamsWritesCorrectFiles) {
  for (int closed : {1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
    WriteCase(EarlierFlow);
    ASSERT_EQ(RunProgram(dir + "\n\n").Status, 0);
    WriteCase(Flow);
    ChildOptions options;
    options.Input = dir + "\n\n";
    options.ClosedStreams[closed] = true;
    EXPECT_EQ(RunChild(options).Status, 0);
    ExpectWholeSet(expected, "streams closed");
  }
}

// A reader that quits (fgrid2reh | sed '/surface-1/q'): an interruption.
TEST_F(SharedDirectory, AClosedPipeOnStandardOutputEndsTheRunWithTheDirectoryAsItWas) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);  // the child keeps only the end it is given
  ChildOptions options = StoppedAt("created:surface-1.reh");
  options.OutputDescriptor = ends[1];
  Child run = StartChild(options);
  close(ends[1]);
  ASSERT_TRUE(WaitUntilStopped(run));
  close(ends[0]);
  kill(run.Pid, SIGCONT);
  EXPECT_EQ(FinishChild(run).Status, 255);
  ExpectWholeSet(earlier, "after the closed pipe");
}

// A rerun with fewer surface ids leaves exactly its own set: the earlier
// run's surface files above its largest id go, anything else of such a name
// stays and is named.
TEST_F(SharedDirectory, ARerunWithFewerSurfacesLeavesExactlyItsOwnSet) {
  const std::string magicFile = ReadWholeFile(dir + "/surface-0.reh");
  WriteTextFile(dir + "/surface-3.reh", magicFile);
  WriteTextFile(dir + "/surface-12.reh", magicFile);
  WriteTextFile(dir + "/surface-5.reh", "a note of the user's\n");
  WriteTextFile(dir + "/surface-05.reh", magicFile);  // not a name the program writes
  fs::create_directory(dir + "/surface-7.reh");
  const ProgramResult result = RunProgram(dir + "\n\n");
  EXPECT_EQ(result.Status, 0);
  EXPECT_TRUE(result.Out.ends_with("4 blocks written to disk...\n"
                                   "Left \"" + dir + "/surface-5.reh\" alone: it is not a surface file of an earlier run.\n"
                                   "Left \"" + dir + "/surface-7.reh\" alone: it is not a surface file of an earlier run.\n" +
                                   Completed))
      << result.Out;
  EXPECT_EQ(ReadWholeFile(dir + "/surface-5.reh"), "a note of the user's\n");
  fs::remove(dir + "/surface-5.reh");
  fs::remove(dir + "/surface-05.reh");
  fs::remove(dir + "/surface-7.reh");
  ExpectWholeSet(expected, "after the rerun");
}

}  // namespace
