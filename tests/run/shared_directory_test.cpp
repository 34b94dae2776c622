// A case directory is a shared place: runs started together, a run beside one
// that is stopped half-way, interrupted or killed while it puts its files in
// place, names planted where a run writes, standard streams closed or a pipe
// that its reader closed. Each run must complete or be refused with its
// message, and the directory must end as one run's whole set.
//
// The tests' staged build of the program stops itself at an output step, and
// the test acts when the stop is seen: nothing here waits on a clock.
#include <fcntl.h>
#include <pwd.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "file_changes.h"
#include "program_runner.h"
#include "scratch_directory.h"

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

// The temporaries of runs in the directory.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : Entries(dir)) {
    if (name.ends_with(".partial")) found.push_back(name);
  }
  return found;
}

class SharedDirectory : public testing::Test {
 public:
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

  // A fresh case directory with an earlier run's set, as SetUp leaves it.
  void WriteCaseWithEarlierSet() {
    WriteCase(EarlierFlow);
    ASSERT_EQ(RunProgram(dir + "\n\n").Status, 0);
    WriteCase(Flow);
  }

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
  // The validator says that a conversion is writing the directory, and checks nothing.
  EXPECT_EQ(RunCommand(std::string(REH_INSPECT_PROGRAM) + " '" + dir + "/volume.reh' > /dev/null 2> '" + root +
                       "/said'"),
            1);
  EXPECT_EQ(ReadWholeFile(root + "/said"),
            dir + ": a conversion is writing this directory now; check its files when it has ended\n");
  kill(first.Pid, SIGCONT);
  const ProgramResult result = FinishChild(first);
  EXPECT_EQ(result.Status, 0);
  ExpectWholeSet(expected, "after the first run");
}

// The lock file made by one run can be locked by another before the first
// locks it: the first is then refused and leaves that file, the other run's
// lock, in place, so that a third run is refused too.
TEST_F(SharedDirectory, ALockFileTakenByAnotherRunBeforeItsMakerLocksItStaysThatRunsLock) {
  Child maker = StartChild(StoppedAt("created:fgrid2reh.lock"));
  ASSERT_TRUE(WaitUntilStopped(maker));
  Child holder = StartChild(StoppedAt("created:volume.reh"));
  ASSERT_TRUE(WaitUntilStopped(holder));
  kill(maker.Pid, SIGCONT);
  const ProgramResult refused = FinishChild(maker);
  EXPECT_EQ(refused.Status, 255);
  EXPECT_EQ(refused.Out, "Enter the path where city.fgrid & fflow can be found:\n" + LockRefusal(dir));
  const ProgramResult third = RunProgram(dir + "\n\n");
  EXPECT_EQ(third.Status, 255);
  EXPECT_EQ(third.Out, "Enter the path where city.fgrid & fflow can be found:\n" + LockRefusal(dir));
  kill(holder.Pid, SIGCONT);
  EXPECT_EQ(FinishChild(holder).Status, 0);
  ExpectWholeSet(expected, "after the run that held the lock");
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

// Runs killed outright while they write leave their temporaries; each next
// run, holding the lock, removes those it finds and says so, so that they
// never pile up.
TEST_F(SharedDirectory, TemporariesOfRunsKilledWhileWritingAreRemovedByTheNextRun) {
  std::string removed;  // the line that the next run prints
  for (const char* step : {"created:surface-1.reh", "created:volume.reh", "created:volume.reh", ""}) {
    ProgramResult result;
    if (*step == '\0') {
      result = RunProgram(dir + "\n\n");
      EXPECT_EQ(result.Status, 0);
    } else {
      Child killed = StartChild(StoppedAt(step));
      EXPECT_TRUE(WaitUntilStopped(killed));
      kill(killed.Pid, SIGKILL);
      result = FinishChild(killed);
    }
    EXPECT_TRUE(result.Out.starts_with("Enter the path where city.fgrid & fflow can be found:\n" + removed +
                                       "File contains"))
        << step << "\n" << result.Out;
    std::uintmax_t files = 0, bytes = 0;
    for (const std::string& name : Temporaries(dir)) {
      ++files;
      bytes += fs::file_size(dir + "/" + name);
    }
    removed = "Removed " + std::to_string(files) + " files that conversions cut short had left in \"" + dir + "\" (" +
              std::to_string(bytes) + " bytes).\n";
  }
  ExpectWholeSet(expected, "after the next run");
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

// --- Hazards: a neighbour's or a script's doings while a run works ---

// The user that a row runs the program as, when the test runs as root: the
// planted files are then another user's.
std::optional<uid_t> NobodysId() {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) return std::nullopt;
  return nobody->pw_uid;
}

void ChangeOwner(const std::string& path, uid_t user) {
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    EXPECT_EQ(lchown(entry.path().c_str(), user, static_cast<gid_t>(-1)), 0) << entry.path();
  }
  EXPECT_EQ(lchown(path.c_str(), user, static_cast<gid_t>(-1)), 0);
}


class Hazards;

// One row: what is done before the run and at its stop, and what must hold
// after it. A row that runs the program as another user needs root to
// switch, and is skipped elsewhere.
struct Hazard {
  const char* Name;
  bool AsAnotherUser = false;
  bool PlantsAsAnotherUser = false;  // the program runs as root; what the row plants is another user's
  bool MakesImmutable = false;       // the row makes files immutable, as root may where the file system lets it
  std::function<void(Hazards&)> Before = [](Hazards&) {};
  std::string StopAt = "";  // the step at which the row acts, if any
  std::function<void(Hazards&)> AtStop = [](Hazards&) {};
  int Status = 0;
  std::string Last = "\tPress enter to exit.";  // the last line printed, or its start; DIR for the directory
  std::function<void(Hazards&)> After = [](Hazards&) {};
};

void PrintTo(const Hazard& hazard, std::ostream* out) { *out << hazard.Name; }

class Hazards : public SharedDirectory, public testing::WithParamInterface<Hazard> {
 public:
  std::string typed;  // the path typed, the directory's unless the row says
  uid_t other = 0;    // the other user, for the rows that need one
  std::string moved;  // where a row moved the directory away
  Child run;
  ProgramResult result;  // the run's, for the rows that check more than its last line
};

// Sets or clears the immutable flag of a file or directory, as `chattr +i`
// does; false where the file system or the user may not.
bool SetImmutable(const std::string& path, bool immutable) {
  const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return false;
  int flags = 0;
  bool set = ioctl(file, FS_IOC_GETFLAGS, &flags) == 0;
  flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  set = set && ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
  close(file);
  return set;
}

// The lines that name the files a run could not remove, for the given reason
// and what becomes of them.
std::string LeftLine(const std::string& name, const std::string& reason, const std::string& then) {
  return "Left \"" + name + "\" behind: it could not be removed (" + reason + ")" + (then.empty() ? "" : "; " + then) +
         ".\n";
}

// The directory, its run's own, made read-only under the run; then SIGTERM.
void MadeReadOnlyThenInterrupted(Hazards& h) {
  fs::permissions(h.dir, fs::perms::owner_read | fs::perms::owner_exec);
  kill(h.run.Pid, SIGTERM);
}

const char* const RemovedNext = "the next conversion here removes it";
const char* const TakenOverNext = "the next conversion here takes it over";

// 148 header bytes, two counts of 0: a whole surface file without triangles.
std::string EmptySurfaceFile() { return std::string("SREH") + std::string(144, '\1') + std::string(8, '\0'); }

std::string LastLineOf(const std::string& out) {
  if (out.empty() || out.back() != '\n') return "(no complete last line)";
  const std::size_t start = out.rfind('\n', out.size() - 2);
  return out.substr(start == std::string::npos ? 0 : start + 1, out.size() - 1 - (start == std::string::npos ? 0 : start + 1));
}

const char* const Journal = "/fgrid2reh.journal";

std::vector<Hazard> HazardRows() {
  return {
      {.Name = "link retargeted while the run writes",
       .Before = [](Hazards& h) {
         fs::create_directory_symlink(h.dir, h.root + "/latest");
         h.typed = h.root + "/latest";
         fs::create_directory(h.root + "/other");
       },
       .StopAt = "created:volume.reh",
       .AtStop = [](Hazards& h) {
         fs::remove(h.root + "/latest");
         fs::create_directory_symlink(h.root + "/other", h.root + "/latest");
       },
       .After = [](Hazards& h) {
         h.ExpectWholeSet(h.expected, "the directory opened");
         EXPECT_TRUE(fs::is_empty(h.root + "/other"));
       }},
      {.Name = "directory renamed away and another made at its name",
       .StopAt = "created:volume.reh",
       .AtStop = [](Hazards& h) {
         h.moved = h.root + "/moved";
         fs::rename(h.dir, h.moved);
         fs::create_directory(h.dir);
         h.WriteCase(Flow);
         // The new directory is not the one the run holds: a run there goes on.
         EXPECT_EQ(RunProgram(h.dir + "\n\n").Status, 0);
       },
       .After = [](Hazards& h) {
         h.ExpectWholeSet(h.expected, "the new directory, by its own run");
         std::swap(h.dir, h.moved);
         h.ExpectWholeSet(h.expected, "the directory opened");
       }},
      {.Name = "directory removed and made again",
       .StopAt = "created:volume.reh",
       .AtStop = [](Hazards& h) {
         fs::remove_all(h.dir);
         fs::create_directory(h.dir);
         h.WriteCase(Flow);
       },
       .Status = 255,
       .Last = "Unable to create \"DIR/surface-2.reh\": its temporary \"DIR/surface-2.reh.",
       .After = [](Hazards& h) { EXPECT_EQ(Entries(h.dir), (std::vector<std::string>{"city.fflow", "city.fgrid"})); }},
      {.Name = "temporaries removed while the run writes",
       .StopAt = "created:volume.reh",
       .AtStop = [](Hazards& h) {
         for (const std::string& name : Temporaries(h.dir)) {
           if (name.starts_with("surface-")) fs::remove(h.dir + "/" + name);
         }
       },
       .Status = 255,
       .Last = "Unable to create \"DIR/surface-2.reh\": its temporary \"DIR/surface-2.reh.",
       .After = [](Hazards& h) { h.ExpectWholeSet(h.earlier, "the earlier set"); }},
      {.Name = "temporary replaced by another file while the run writes",
       .StopAt = "created:volume.reh",
       .AtStop = [](Hazards& h) {
         // Removed, and another file made at its name, which may well
         // take the freed file number.
         for (const std::string& name : Temporaries(h.dir)) {
           if (!name.starts_with("surface-1.")) continue;
           fs::remove(h.dir + "/" + name);
           WriteTextFile(h.dir + "/" + name, "someone's\n");
           h.moved = h.dir + "/" + name;
         }
       },
       .Status = 255,
       .Last = "Unable to create \"DIR/surface-1.reh\": its temporary",
       .After = [](Hazards& h) {
         // The other file is not the run's: it stays.
         EXPECT_EQ(ReadWholeFile(h.moved), "someone's\n");
         fs::remove(h.moved);
         h.ExpectWholeSet(h.earlier, "the earlier set");
       }},
      // A case file that changes while the run reads it: the files read may
      // no longer belong together, so the run is refused, nothing written.
      {.Name = "flow rewritten in place while it is read",
       .StopAt = "read:Reading Y Momentum...",
       .AtStop = [](Hazards& h) { RewriteInPlace(h.dir + "/city.fflow", ReplaceAll(Flow, " 1 ", " 9 ")); },
       .Status = 255,
       .Last = "Unable to read \"DIR/city.fflow\": it changed while the case was read; run again once nothing "
               "writes the case",
       .After = [](Hazards& h) { h.ExpectWholeSet(h.earlier, "the earlier set"); }},
      {.Name = "grid replaced by another file while the flow is read",
       .StopAt = "read:Reading Y Momentum...",
       .AtStop = [](Hazards& h) {
         WriteTextFile(h.root + "/new grid", Grid);
         fs::rename(h.root + "/new grid", h.dir + "/city.fgrid");
       },
       .Status = 255,
       .Last = "Unable to read \"DIR/city.fgrid\": it was replaced by another file while the case was read",
       .After = [](Hazards& h) { h.ExpectWholeSet(h.earlier, "the earlier set"); }},
      {.Name = "directory made unsearchable while the flow is read",
       .AsAnotherUser = true,
       .Before = [](Hazards& h) { ChangeOwner(h.dir, h.other); },
       .StopAt = "read:Reading Density...",
       .AtStop = [](Hazards& h) { fs::permissions(h.dir, fs::perms::owner_read | fs::perms::owner_write); },
       .Status = 255,
       .Last = "Left \"DIR/fgrid2reh.lock\" behind",
       .After = [](Hazards& h) {
         // Not known to be unchanged: refused with the system's reason.
         EXPECT_TRUE(h.result.Out.ends_with(
             "Reading Energy...\nUnable to read \"" + h.dir + "/city.fflow\": Permission denied\n" +
             LeftLine(h.dir + "/fgrid2reh.lock", "Permission denied", TakenOverNext)))
             << h.result.Out;
         fs::remove(h.dir + "/fgrid2reh.lock");
         h.ExpectWholeSet(h.earlier, "the earlier set");
       }},
      {.Name = "flow removed while it is read",
       .StopAt = "read:Reading Density...",
       .AtStop = [](Hazards& h) { fs::remove(h.dir + "/city.fflow"); },
       .Status = 255,
       .Last = "Unable to read \"DIR/city.fflow\": it was removed while the case was read",
       .After = [](Hazards& h) {
         h.WriteCase(Flow);
         h.ExpectWholeSet(h.earlier, "the earlier set");
       }},
      // Temporaries that runs cut short left: a run that holds the lock
      // removes its user's, and names one that it cannot remove.
      {.Name = "another user's temporary in a sticky directory is left alone",
       .AsAnotherUser = true,
       .Before = [](Hazards& h) {
         ChangeOwner(h.dir, h.other);
         WriteTextFile(h.dir + "/volume.reh.aaaaaaaaaaaa.partial", "root's\n");
         EXPECT_EQ(lchown(h.dir.c_str(), 0, 0), 0);
         fs::permissions(h.dir, fs::perms::all | fs::perms::sticky_bit);
       },
       .After = [](Hazards& h) {
         EXPECT_EQ(h.result.Out.find("Removed"), std::string::npos) << h.result.Out;
         EXPECT_EQ(h.result.Out.find("Left"), std::string::npos) << h.result.Out;
         fs::remove(h.dir + "/volume.reh.aaaaaaaaaaaa.partial");
         h.ExpectWholeSet(h.expected, "the run's set");
       }},
      {.Name = "an earlier temporary that cannot be removed is named and the run goes on",
       .MakesImmutable = true,
       .Before = [](Hazards& h) {
         WriteTextFile(h.dir + "/surface-1.reh.aaaaaaaaaaaa.partial", "");
         WriteTextFile(h.dir + "/surface-0.reh.bbbbbbbbbbbb.partial", "");
         EXPECT_TRUE(SetImmutable(h.dir + "/surface-1.reh.aaaaaaaaaaaa.partial", true));
       },
       .After = [](Hazards& h) {
         EXPECT_TRUE(h.result.Out.starts_with(
             "Enter the path where city.fgrid & fflow can be found:\n"
             "Removed 1 file that a conversion cut short had left in \"" + h.dir + "\" (0 bytes).\n" +
             LeftLine(h.dir + "/surface-1.reh.aaaaaaaaaaaa.partial", "Operation not permitted", "") + "File contains"))
             << h.result.Out;
         SetImmutable(h.dir + "/surface-1.reh.aaaaaaaaaaaa.partial", false);
         fs::remove(h.dir + "/surface-1.reh.aaaaaaaaaaaa.partial");
         h.ExpectWholeSet(h.expected, "the run's set");
       }},
      // A directory that stops taking changes while the run works: every file
      // that the run cannot remove is named, and the next run puts it right.
      {.Name = "directory made read-only while the case is read, then an interruption",
       .AsAnotherUser = true,
       .Before = [](Hazards& h) { ChangeOwner(h.dir, h.other); },
       .StopAt = "read:Reading Density...",
       .AtStop = MadeReadOnlyThenInterrupted,
       .Status = 255,
       .Last = "Left \"DIR/fgrid2reh.lock\" behind: it could not be removed (Permission denied); the next conversion "
               "here takes it over.",
       .After = [](Hazards& h) {
         EXPECT_TRUE(h.result.Out.ends_with("The conversion was interrupted; no output file was changed.\n" +
                                            LeftLine(h.dir + "/fgrid2reh.lock", "Permission denied", TakenOverNext)));
         EXPECT_EQ(RunProgram(h.dir + "\n\n").Status, 0);
         h.ExpectWholeSet(h.expected, "after the next run");
       }},
      {.Name = "directory made read-only while the run writes, then an interruption",
       .AsAnotherUser = true,
       .Before = [](Hazards& h) { ChangeOwner(h.dir, h.other); },
       .StopAt = "created:volume.reh",
       .AtStop = MadeReadOnlyThenInterrupted,
       .Status = 255,
       .Last = "Left \"DIR/fgrid2reh.lock\" behind",
       .After = [](Hazards& h) {
         // Each temporary of the run named once, the volume's as it is given
         // up, then the surfaces' as written, and the lock file.
         std::string left;
         for (const char* file : {"volume.reh.", "surface-2.reh.", "surface-1.reh.", "surface-0.reh."}) {
           for (const std::string& name : Temporaries(h.dir)) {
             if (name.starts_with(file)) left += LeftLine(h.dir + "/" + name, "Permission denied", RemovedNext);
           }
         }
         EXPECT_EQ(Temporaries(h.dir).size(), 4u);
         EXPECT_TRUE(h.result.Out.ends_with("The conversion was interrupted; no output file was changed.\n" + left +
                                            LeftLine(h.dir + "/fgrid2reh.lock", "Permission denied", TakenOverNext)))
             << h.result.Out;
         const ProgramResult next = RunProgram(h.dir + "\n\n");
         EXPECT_EQ(next.Status, 0);
         EXPECT_NE(next.Out.find("\nRemoved 4 files that conversions cut short had left in \"" + h.dir + "\""),
                   std::string::npos)
             << next.Out;
         h.ExpectWholeSet(h.expected, "after the next run");
       }},
      {.Name = "directory made immutable while the files are put in place",
       .MakesImmutable = true,
       .StopAt = "renaming:surface-2.reh",
       .AtStop = [](Hazards& h) { EXPECT_TRUE(SetImmutable(h.dir, true)); },
       .Status = 255,
       .Last = "Left \"DIR/fgrid2reh.lock\" behind",
       .After = [](Hazards& h) {
         // The journal stays, and with it every temporary that it lists, for
         // the next run to complete.
         EXPECT_TRUE(h.result.Out.ends_with(
             "Unable to create \"" + h.dir + "/surface-2.reh\": Operation not permitted\n" +
             LeftLine(h.dir + "/fgrid2reh.journal", "Operation not permitted",
                      "the next conversion here completes its renames") +
             LeftLine(h.dir + "/fgrid2reh.lock", "Operation not permitted", TakenOverNext)))
             << h.result.Out;
         EXPECT_EQ(Temporaries(h.dir).size(), 4u);
         const ProgramResult next = RunProgram(h.dir + "\n\n");
         EXPECT_EQ(next.Status, 0);
         EXPECT_NE(next.Out.find("Completed the conversion of"), std::string::npos) << next.Out;
         h.ExpectWholeSet(h.expected, "after the next run");
       }},
      {.Name = "a reader's lock on the directory blocks nobody",
       .Before = [](Hazards& h) {
         const int reader = open(h.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         EXPECT_EQ(flock(reader, LOCK_EX | LOCK_NB), 0);
         h.moved = std::to_string(reader);
       },
       .StopAt = "created:volume.reh",
       .AtStop = [](Hazards& h) {
         // The lock file: the directory's writers' alone (here its owner's).
         struct stat status;
         ASSERT_EQ(lstat((h.dir + "/fgrid2reh.lock").c_str(), &status), 0);
         EXPECT_EQ(status.st_mode & 07777, 0600u);
       },
       .After = [](Hazards& h) {
         close(std::stoi(h.moved));
         h.ExpectWholeSet(h.expected, "the run's set");
       }},
      {.Name = "journal written with umask 0777 and cut short",
       .Before = [](Hazards& h) {
         const mode_t previous = umask(0777);
         Child killed = StartChild(h.StoppedAt("renaming:surface-1.reh"));
         umask(previous);
         ASSERT_TRUE(WaitUntilStopped(killed));
         kill(killed.Pid, SIGKILL);
         FinishChild(killed);
         struct stat status;
         ASSERT_EQ(stat((h.dir + Journal).c_str(), &status), 0);
         EXPECT_EQ(status.st_mode & 0777, 0600u);
         WriteTextFile(h.dir + "/city.fflow", "");
       },
       .Status = 255,
       .Last = "DIR/city.fflow, line 1: expected the number of points, found end of file",
       .After = [](Hazards& h) {
         h.WriteCase(Flow);
         for (const std::string& name : OutputNames) fs::permissions(h.dir + "/" + name, fs::perms::owner_read);
         h.ExpectWholeSet(h.expected, "the set completed");
       }},
      {.Name = "interruption while a cut-short run is completed",
       .Before = [](Hazards& h) {
         Child killed = StartChild(h.StoppedAt("renaming:surface-1.reh"));
         ASSERT_TRUE(WaitUntilStopped(killed));
         kill(killed.Pid, SIGKILL);
         FinishChild(killed);
       },
       .StopAt = "renaming:surface-1.reh",
       .AtStop = [](Hazards& h) { kill(h.run.Pid, SIGTERM); },
       .Status = 255,
       .Last = "The conversion was interrupted while it completed one that was cut short; run it again to finish that.",
       .After = [](Hazards& h) {
         EXPECT_TRUE(fs::exists(h.dir + Journal));
         EXPECT_EQ(RunProgram(h.dir + "\n\n").Status, 0);
         h.ExpectWholeSet(h.expected, "after the next run");
       }},
      // Another user's doings: the test plants as root, the run is nobody's,
      // or the other way round.
      {.Name = "another user's journal",
       .PlantsAsAnotherUser = true,
       .Before = [](Hazards& h) {
         WriteTextFile(h.dir + Journal, "fgrid2reh journal\nlargest surface id -1\nend\n");
         EXPECT_EQ(lchown((h.dir + Journal).c_str(), h.other, static_cast<gid_t>(-1)), 0);
       },
       .Status = 255,
       .Last = "Unable to read \"DIR/fgrid2reh.journal\": it is another user's file",
       .After = [](Hazards& h) {
         fs::remove(h.dir + Journal);
         h.ExpectWholeSet(h.earlier, "the earlier set");
       }},
      {.Name = "journal naming another user's temporary",
       .PlantsAsAnotherUser = true,
       .Before = [](Hazards& h) {
         const std::string planted = "volume.reh.aaaaaaaaaaaa.partial";
         WriteTextFile(h.dir + "/" + planted, "planted\n");
         EXPECT_EQ(lchown((h.dir + "/" + planted).c_str(), h.other, static_cast<gid_t>(-1)), 0);
         WriteTextFile(h.dir + Journal, "fgrid2reh journal\nlargest surface id 2\n" + planted + " volume.reh\nend\n");
       },
       .Status = 255,
       .Last = "Unable to read \"DIR/fgrid2reh.journal\": it names \"DIR/volume.reh.aaaaaaaaaaaa.partial\", which is "
               "not a file this user wrote; remove the journal, then run again",
       .After = [](Hazards& h) {
         fs::remove(h.dir + Journal);
         fs::remove(h.dir + "/volume.reh.aaaaaaaaaaaa.partial");
         h.ExpectWholeSet(h.earlier, "the earlier set");
       }},
      {.Name = "another user's stale surface file in a sticky directory",
       .AsAnotherUser = true,
       .Before = [](Hazards& h) {
         WriteTextFile(h.dir + "/surface-4.reh", EmptySurfaceFile());
         ChangeOwner(h.dir, h.other);
         EXPECT_EQ(lchown((h.dir + "/surface-4.reh").c_str(), 0, 0), 0);
         EXPECT_EQ(lchown(h.dir.c_str(), 0, 0), 0);
         fs::permissions(h.dir, fs::perms::all | fs::perms::sticky_bit);
       },
       .Status = 255,
       .Last = "Unable to remove \"DIR/surface-4.reh\": it is another user's file, and only its owner may remove it "
               "from this directory",
       .After = [](Hazards& h) {
         fs::remove(h.dir + "/surface-4.reh");
         h.ExpectWholeSet(h.earlier, "the earlier set");
       }},
      {.Name = "another user's file at a final name in a sticky directory",
       .AsAnotherUser = true,
       .Before = [](Hazards& h) {
         ChangeOwner(h.dir, h.other);
         EXPECT_EQ(lchown((h.dir + "/surface-1.reh").c_str(), 0, 0), 0);
         EXPECT_EQ(lchown(h.dir.c_str(), 0, 0), 0);
         fs::permissions(h.dir, fs::perms::all | fs::perms::sticky_bit);
       },
       .Status = 255,
       .Last = "Unable to create \"DIR/surface-1.reh\": it is another user's file, and only its owner may replace it "
               "in this directory",
       .After = [](Hazards& h) { h.ExpectWholeSet(h.earlier, "the earlier set"); }},
      {.Name = "directory that may be written but not listed",
       .AsAnotherUser = true,
       .Before = [](Hazards& h) {
         ChangeOwner(h.dir, h.other);
         fs::permissions(h.dir, fs::perms::owner_write | fs::perms::owner_exec);
       },
       .StopAt = "created:volume.reh",
       .AtStop = [](Hazards& h) {
         ChildOptions second;
         second.Input = h.dir + "\n\n";
         second.AsNobody = true;
         const ProgramResult refused = RunChild(second);
         EXPECT_EQ(refused.Status, 255);
         EXPECT_TRUE(refused.Out.ends_with(LockRefusal(h.dir))) << refused.Out;
       },
       .After = [](Hazards& h) {
         fs::permissions(h.dir, fs::perms::owner_all);
         h.ExpectWholeSet(h.expected, "the run's set");
       }},
      {.Name = "journal with nothing left to do in a directory the user may not change",
       .AsAnotherUser = true,
       .Before = [](Hazards& h) {
         WriteTextFile(h.dir + Journal, "fgrid2reh journal\nlargest surface id 2\nend\n");
         ChangeOwner(h.dir, h.other);
         fs::permissions(h.dir, fs::perms::owner_read | fs::perms::owner_exec);
       },
       .Status = 255,
       .Last = "Unable to remove \"DIR/fgrid2reh.journal\": Permission denied",
       .After = [](Hazards& h) {
         fs::permissions(h.dir, fs::perms::owner_all);
         fs::remove(h.dir + Journal);
         h.ExpectWholeSet(h.earlier, "the earlier set");
       }},
  };
}

std::string HazardName(const testing::TestParamInfo<Hazard>& row) {
  std::string name;
  for (const char* c = row.param.Name; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

TEST_P(Hazards, EndInOneWholeSetOrARefusalThatChangesNothing) {
  const Hazard& row = GetParam();
  typed = dir;
  const std::optional<uid_t> nobody = NobodysId();
  if ((row.AsAnotherUser || row.PlantsAsAnotherUser) && !nobody) {
    GTEST_SKIP() << "another user needs a test run as root";
  }
  other = nobody.value_or(0);
  if (row.MakesImmutable && (geteuid() != 0 || !SetImmutable(root, true) || !SetImmutable(root, false))) {
    GTEST_SKIP() << "immutable files need a test run as root on a file system that has them";
  }
  // Another user must reach the case: mkdtemp made the root for us alone.
  if (nobody) fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  row.Before(*this);
  if (HasFatalFailure()) return;
  ChildOptions options;
  options.Input = typed + "\n\n";
  options.AsNobody = row.AsAnotherUser;
  if (row.StopAt.empty()) {
    result = RunChild(options);
  } else {
    options.Program = FGRID2REH_STAGED_PROGRAM;
    options.Environment = {"FGRID2REH_STOP_AT=" + row.StopAt};
    run = StartChild(options);
    ASSERT_TRUE(WaitUntilStopped(run)) << "the run never reached " << row.StopAt;
    row.AtStop(*this);
    kill(run.Pid, SIGCONT);
    result = FinishChild(run);
  }
  EXPECT_EQ(result.Status, row.Status) << result.Out;
  EXPECT_TRUE(LastLineOf(result.Out).starts_with(ReplaceAll(row.Last, "DIR", typed))) << result.Out;
  // Back to the test's own user, for the checks and the removal.
  if (row.AsAnotherUser) {
    fs::permissions(dir, fs::perms::owner_all);
    ChangeOwner(dir, 0);
  }
  if (row.MakesImmutable) SetImmutable(dir, false);
  row.After(*this);
  EXPECT_TRUE(Temporaries(dir).empty());
  EXPECT_FALSE(fs::exists(dir + "/fgrid2reh.lock"));
}

INSTANTIATE_TEST_SUITE_P(Table, Hazards, testing::ValuesIn(HazardRows()), HazardName);

}  // namespace
