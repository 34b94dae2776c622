// The table of faults: whole runs of the program, typed a directory as a user
// would, on broken cases, broken output directories and interrupted runs.
// Every row must end with its one message as the last line printed, exit
// status 255, and leave the directory as it found it: no output file written,
// no temporary file left, and the files of an earlier run, names, bytes and
// permission bits, as they were.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "file_changes.h"
#include "program_runner.h"
#include "scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// --- Cases ---

// Points on a side x side x side lattice, the triangles given (their corner
// lines, then their id lines) and 100 tetrahedra.
std::string Lattice(int side, int triangles, const std::string& triangleLines) {
  const int points = side * side * side;
  std::string text = std::to_string(points) + " " + std::to_string(triangles) + " 100\n";
  for (int axis = 0; axis < 3; ++axis) {
    for (int p = 0; p < points; ++p)
      text += std::to_string(axis == 0 ? p % side : axis == 1 ? p / side % side : p / side / side) + " ";
    text += "\n";
  }
  text += triangleLines;
  for (int i = 0; i < 100; ++i) {
    text += std::to_string(i + 1) + " " + std::to_string(i + 2) + " " + std::to_string(i + 7) + " " +
            std::to_string(i + 37) + "\n";
  }
  return text;
}

// Sixty triangles (i + 1, i + 2, i + 7) with the ids i % 3, or all with -1.
std::string LatticeGrid(int side, bool withSurfaces) {
  std::string corners, ids;
  for (int i = 0; i < 60; ++i) {
    corners += std::to_string(i + 1) + " " + std::to_string(i + 2) + " " + std::to_string(i + 7) + "\n";
    ids += (withSurfaces ? std::to_string(i % 3) : "-1") + "\n";
  }
  return Lattice(side, 60, corners + ids);
}

// A good case of 216 points on a 6 x 6 x 6 lattice, 60 triangles and 100
// tetrahedra. With surfaces the triangles carry the ids 0, 1 and 2, so the
// first file written is surface-2.reh (42 points and 20 triangles, 3,900
// bytes); without, they all carry -1 and the first file written is
// volume.reh (over 15,000 bytes).
const std::string Grid = LatticeGrid(6, true);
const std::string GridWithoutSurfaces = LatticeGrid(6, false);

// The lattice with five surfaces: ids 4 and 3 on one triangle each (files of
// 408 bytes), id 2 on twenty triangles of sixty points (5,196 bytes), ids 1
// and 0 on one triangle each.
std::string FiveSurfaceGrid() {
  std::string corners, ids;
  for (int i = 0; i < 24; ++i) {
    corners += std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + " " + std::to_string(3 * i + 3) + "\n";
    ids += std::to_string(i == 0 ? 4 : i == 1 ? 3 : i == 22 ? 1 : i == 23 ? 0 : 2) + "\n";
  }
  return Lattice(6, 24, corners + ids);
}

const std::string GridOfFiveSurfaces = FiveSurfaceGrid();

// The same value for each of the five fields at every point: 2,168 bytes for
// the lattice.
std::string UniformFlow(int points, int value) {
  std::string text = std::to_string(points) + " 0 0\n";
  const std::string number = std::to_string(value);
  for (int field = 0; field < 5; ++field) {
    for (int p = 0; p < points; ++p) text += number + (p + 1 < points ? " " : "\n");
  }
  return text;
}

const std::string Flow = UniformFlow(216, 1);
// The flow of an earlier run of the same grid: its files differ from this
// run's in every header.
const std::string EarlierFlow = UniformFlow(216, 2);

// 64,000 points on a 40 x 40 x 40 lattice: a volume file of 4.6 MB, which
// cannot pass a pipe before the reader has taken most of it.
const std::string LargeGrid = LatticeGrid(40, true);
const std::string LargeFlow = UniformFlow(40 * 40 * 40, 1);
const std::string LargeEarlierFlow = UniformFlow(40 * 40 * 40, 2);

// --- Staging ---

// What a row does to the directory, or to the program, besides writing its
// case files.
enum class Staging {
  None,
  SmallAddressSpace,   // the program may not map more than 1 GiB
  PointArrayTooLarge,  // in 1 GiB, a grid whose size admits 20,000,000 points
  NulFilledGrid,       // in 1 GiB, a grid of 1.5 GB of NUL bytes after its header
  MissingDirectory,    // the directory typed does not exist
  MissingFlow,         // no city.fflow
  GridIsDirectory,     // a directory stands at city.fgrid
  FlowIsDirectory,     // a directory stands at city.fflow
  GridUnreadable,      // city.fgrid without read permission
  FlowUnreadable,      // city.fflow without read permission
  DirectoryAtSurface,  // a directory stands at surface-2.reh
  DirectoryAtVolume,   // a directory stands at volume.reh
  FullDisk,            // a file-size limit of 2,048 bytes
  SmallFilesOnly,      // a file-size limit of 4,096 bytes: files of up to 3,900 bytes fit
  ReadOnlyDirectory,   // the directory refuses new files
  SmallFileSystem,     // a file system with 4,096 bytes and 100 file entries free
  FewFileEntries,      // a file system with a gigabyte but only 3 file entries free
  InterruptedInVolume, // the row's signal while volume.reh is written
  ManySmallFiles,      // 20 MB free in blocks of 4,096 bytes
  LockTaken,           // another conversion holds the directory
  LinkAtJournal,       // a link to a file outside stands at fgrid2reh.journal
  FifoAtJournal,       // a FIFO stands at fgrid2reh.journal
  DirectoryAtJournal,  // a directory stands at fgrid2reh.journal
  FifoAtGrid,          // a FIFO that nobody writes stands at city.fgrid
  FifoAtFlow,          // a FIFO that nobody writes stands at city.fflow
  NulInPath,           // the typed line holds a NUL byte after the directory
  FifoAtLock,          // a FIFO stands at fgrid2reh.lock
  SocketAtLock,        // a socket stands at fgrid2reh.lock
  LinkAtLock,          // a link to a file outside stands at fgrid2reh.lock
  OthersLock,          // root's lock file, mode 0600, in a directory that everyone may write; the run is nobody's
  OthersLockInSticky,  // the same in a sticky directory (mode 1777), where only root may remove it
  RewrittenWhileRead,  // city.fflow rewritten in place with its own bytes and its time set back, as
                       // `rsync --inplace -t` leaves it, while its momentum is read
};

// The limit binds the file that takes the program's transcript as well:
// 2,048 bytes hold the transcript up to the failure, but neither the first
// surface file nor the volume file.
constexpr rlim_t FullDiskLimit = 2048;
constexpr rlim_t SmallFilesSizeLimit = 4096;

// Headers that announce billions of records must be refused before any array
// is created; a limit on the address space makes a creation attempt fail
// even where the system would grant it. AddressSanitizer reserves terabytes
// of address space for itself, so its builds run without the limit.
constexpr rlim_t AddressSpaceLimit = rlim_t{1} << 30;

// Just room for 20,000,000 points by the header's check (two bytes a number
// less one), whose array of 1.44 GB does not fit the limit.
constexpr std::uintmax_t LargeGridSize = 2 * (3 + 3 * std::uintmax_t{20'000'000}) - 1;

// A file of NUL bytes, as a crash can leave one: a single junk token larger
// than the limit, which the reader must not load to refuse it.
constexpr std::uintmax_t NulFilledGridSize = std::uintmax_t{1'500'000'000};
#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSpaceCanBeLimited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool AddressSpaceCanBeLimited = false;
#else
constexpr bool AddressSpaceCanBeLimited = true;
#endif
#else
constexpr bool AddressSpaceCanBeLimited = true;
#endif

ChildOptions SetupFor(Staging staging) {
  ChildOptions setup;
  if (staging == Staging::FullDisk) setup.FileSizeLimit = FullDiskLimit;
  if (staging == Staging::SmallFilesOnly) setup.FileSizeLimit = SmallFilesSizeLimit;
  if (staging == Staging::SmallFileSystem) {
    setup.Program = FGRID2REH_STAGED_PROGRAM;
    setup.Environment = {"FGRID2REH_STAGED_FREE_BYTES=4096", "FGRID2REH_STAGED_FREE_FILES=100"};
  }
  if (staging == Staging::FewFileEntries) {
    setup.Program = FGRID2REH_STAGED_PROGRAM;
    setup.Environment = {"FGRID2REH_STAGED_FREE_BYTES=1000000000", "FGRID2REH_STAGED_FREE_FILES=3"};
  }
  if (staging == Staging::ManySmallFiles) {
    setup.Program = FGRID2REH_STAGED_PROGRAM;
    setup.Environment = {"FGRID2REH_STAGED_FREE_BYTES=20000000", "FGRID2REH_STAGED_BLOCK_SIZE=4096"};
  }
  if ((staging == Staging::SmallAddressSpace || staging == Staging::PointArrayTooLarge ||
       staging == Staging::NulFilledGrid) &&
      AddressSpaceCanBeLimited) {
    setup.AddressSpaceLimit = AddressSpaceLimit;
  }
  if (staging == Staging::GridUnreadable || staging == Staging::FlowUnreadable ||
      staging == Staging::ReadOnlyDirectory || staging == Staging::OthersLock ||
      staging == Staging::OthersLockInSticky) {
    setup.AsNobody = geteuid() == 0;
  }
  return setup;
}

// Runs the staged program until it stops itself at the step, then acts and
// lets it go on: the run is sure to be at that step when the test acts (sends
// a signal, changes a case file).
template <typename Act>
ProgramResult RunStoppedAt(const std::string& input, const std::string& step, Act act) {
  ChildOptions options;
  options.Program = FGRID2REH_STAGED_PROGRAM;
  options.Input = input;
  options.Environment = {"FGRID2REH_STOP_AT=" + step};
  Child child = StartChild(options);
  EXPECT_TRUE(WaitUntilStopped(child)) << "the program never reached " << step;
  act(child.Pid);
  kill(child.Pid, SIGCONT);
  return FinishChild(child);
}

// Every entry under root: its kind, its permission bits and, for a file, its
// bytes (its size and time of change when larger than 16 megabytes).
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto permissions = static_cast<unsigned>(entry.symlink_status().permissions());
    std::string what = (entry.is_directory() ? "directory " : "file ") + std::to_string(permissions);
    if (entry.is_regular_file() && entry.file_size() > (16u << 20)) {
      what += " " + std::to_string(entry.file_size()) + " bytes, changed " +
              std::to_string(entry.last_write_time().time_since_epoch().count());
    } else if (entry.is_regular_file()) {
      what += " " + ReadWholeFile(entry.path().string());
    }
    entries[fs::relative(entry.path(), root).string()] = what;
  }
  return entries;
}

// The entries added, removed or changed from before to after, one a line.
std::string Changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  std::string changes;
  for (const auto& [name, what] : after) {
    auto earlier = before.find(name);
    if (earlier == before.end())
      changes += "added " + name + "\n";
    else if (earlier->second != what)
      changes += "changed " + name + "\n";
  }
  for (const auto& [name, what] : before) {
    if (!after.contains(name)) changes += "removed " + name + "\n";
  }
  return changes;
}

// The files of an earlier good run, which no failed run may touch.
const char* const EarlierOutputs[] = {"surface-0.reh", "surface-1.reh", "surface-2.reh", "volume.reh"};

// Holds the lock of a case directory as a conversion holds it: its lock file
// locked for writing.
int HoldLockOf(const std::string& dir) {
  const int file = open((dir + "/fgrid2reh.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  EXPECT_EQ(fcntl(file, F_OFD_SETLK, &range), 0);
  return file;
}

// --- The table ---

struct Fault {
  const char* Name;
  std::string GridText;
  std::string FlowText;
  // The last line printed, without its line break; DIR stands for the
  // directory typed.
  std::string Message;
  Staging Stage = Staging::None;
  std::string Err = "";  // standard error
  // When set, everything printed between the prompt and the message
  // (NothingBefore: the message follows the prompt at once).
  std::optional<std::string> Before = std::nullopt;
  // When set, the earlier outputs are those of a complete run of the grid
  // with this flow, some of them with other permission bits; otherwise they
  // are small text files named like the lattice's outputs.
  std::string EarlierFlowText = "";
  int Signal = 0;  // for InterruptedInVolume
};

// The last line of out, without its line break.
std::string LastLine(const std::string& out) {
  if (out.empty() || out.back() != '\n') return "(no complete last line)";
  const std::size_t end = out.size() - 1;
  const std::size_t previous = out.rfind('\n', end - 1);
  const std::size_t start = previous == std::string::npos || end == 0 ? 0 : previous + 1;
  return out.substr(start, end - start);
}

const char* const Prompt = "Enter the path where city.fgrid & fflow can be found:\n";
const char* const InterruptedLine = "The conversion was interrupted; no output file was changed.";

// Stages the row in a fresh directory, runs the program, checks the row.
// Returns a reason when the row cannot be run here.
std::string CheckFault(const Fault& fault) {
  if (fault.Stage == Staging::PointArrayTooLarge && !AddressSpaceCanBeLimited)
    return "AddressSanitizer needs more address space than the limit that stages this fault";
  if ((fault.Stage == Staging::OthersLock || fault.Stage == Staging::OthersLockInSticky) && geteuid() != 0)
    return "another user's lock file needs a test run as root";
  const std::string root = MakeTemporaryDirectory();
  const std::string dir = root + "/case";
  fs::create_directory(dir);
  WriteTextFile(dir + "/city.fgrid", fault.GridText);
  if (fault.EarlierFlowText.empty()) {
    for (const char* name : EarlierOutputs) WriteTextFile(dir + "/" + name, std::string("earlier ") + name + "\n");
  } else {
    WriteTextFile(dir + "/city.fflow", fault.EarlierFlowText);
    EXPECT_EQ(RunProgram(dir + "\n\n").Status, 0) << "the earlier run";
    chmod((dir + "/surface-0.reh").c_str(), 0444);
    chmod((dir + "/volume.reh").c_str(), 0600);
  }
  WriteTextFile(dir + "/city.fflow", fault.FlowText);

  std::string typed = dir;
  int heldLock = -1;
  int socket = -1;
  switch (fault.Stage) {
    case Staging::None:
    case Staging::ManySmallFiles:
    case Staging::SmallAddressSpace:
    case Staging::FullDisk:
    case Staging::SmallFilesOnly:
    case Staging::SmallFileSystem:
    case Staging::FewFileEntries:
    case Staging::InterruptedInVolume:
    case Staging::RewrittenWhileRead:
      break;
    case Staging::PointArrayTooLarge:
      // Sparse: the header's check of the size passes without the bytes.
      fs::resize_file(dir + "/city.fgrid", LargeGridSize);
      break;
    case Staging::NulFilledGrid:
      fs::resize_file(dir + "/city.fgrid", NulFilledGridSize);
      break;
    case Staging::MissingDirectory:
      typed = dir + "/missing";
      break;
    case Staging::MissingFlow:
      fs::remove(dir + "/city.fflow");
      break;
    case Staging::GridIsDirectory:
    case Staging::FlowIsDirectory: {
      const std::string name = dir + (fault.Stage == Staging::GridIsDirectory ? "/city.fgrid" : "/city.fflow");
      fs::remove(name);
      fs::create_directory(name);
      break;
    }
    case Staging::GridUnreadable:
      chmod((dir + "/city.fgrid").c_str(), 0200);
      break;
    case Staging::FlowUnreadable:
      chmod((dir + "/city.fflow").c_str(), 0200);
      break;
    case Staging::DirectoryAtSurface:
    case Staging::DirectoryAtVolume: {
      const std::string name = dir + (fault.Stage == Staging::DirectoryAtSurface ? "/surface-2.reh" : "/volume.reh");
      fs::remove(name);
      fs::create_directory(name);
      break;
    }
    case Staging::ReadOnlyDirectory:
      chmod(dir.c_str(), 0555);
      break;
    case Staging::LockTaken:
      heldLock = HoldLockOf(dir);
      break;
    case Staging::LinkAtJournal:
      WriteTextFile(root + "/outside", "not the program's\n");
      fs::create_symlink(root + "/outside", dir + "/fgrid2reh.journal");
      break;
    case Staging::FifoAtJournal:
      mkfifo((dir + "/fgrid2reh.journal").c_str(), 0600);
      break;
    case Staging::DirectoryAtJournal:
      fs::create_directory(dir + "/fgrid2reh.journal");
      break;
    case Staging::FifoAtGrid:
    case Staging::FifoAtFlow: {
      const std::string name = dir + (fault.Stage == Staging::FifoAtGrid ? "/city.fgrid" : "/city.fflow");
      fs::remove(name);
      mkfifo(name.c_str(), 0600);
      break;
    }
    case Staging::FifoAtLock:
      mkfifo((dir + "/fgrid2reh.lock").c_str(), 0600);
      break;
    case Staging::SocketAtLock: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = dir + "/fgrid2reh.lock";
      EXPECT_LT(name.size(), sizeof address.sun_path) << "the case's path is too long for a socket's name";
      name.copy(address.sun_path, std::min(name.size(), sizeof address.sun_path - 1));
      socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      EXPECT_EQ(bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      break;
    }
    case Staging::LinkAtLock:
      WriteTextFile(root + "/outside", "not the program's\n");
      fs::create_symlink(root + "/outside", dir + "/fgrid2reh.lock");
      break;
    case Staging::OthersLock:
    case Staging::OthersLockInSticky:
      WriteTextFile(dir + "/fgrid2reh.lock", "");
      chmod((dir + "/fgrid2reh.lock").c_str(), 0600);
      chmod(dir.c_str(), fault.Stage == Staging::OthersLock ? 0777 : 01777);
      break;
    case Staging::NulInPath:
      typed = dir + std::string(1, '\0') + "/elsewhere";
      break;
  }
  ChildOptions setup = SetupFor(fault.Stage);
  setup.Input = typed + "\n\n";
  // Another user must reach the case: mkdtemp made the root for us alone.
  if (setup.AsNobody) chmod(root.c_str(), 0755);

  const auto before = Snapshot(root);
  std::string skipped;
  ProgramResult result;
  if (fault.Stage == Staging::InterruptedInVolume) {
    result = RunStoppedAt(typed + "\n\n", "created:volume.reh", [&](pid_t run) { kill(run, fault.Signal); });
  } else if (fault.Stage == Staging::RewrittenWhileRead) {
    result = RunStoppedAt(typed + "\n\n", "read:Reading X Momentum...",
                          [&](pid_t) { RewriteInPlace(dir + "/city.fflow", fault.FlowText, true); });
  } else {
    result = RunChild(setup);
  }
  if (result.Status == SetupFailed) {
    skipped = setup.AsNobody ? "the program cannot be run as another user here, and permission bits do not bind root"
                             : "the child's limits cannot be set here";
  } else {
    const std::string message = ReplaceAll(fault.Message, "DIR", typed);
    EXPECT_EQ(result.Status, 255);
    EXPECT_TRUE(result.Out.starts_with(Prompt)) << result.Out;
    EXPECT_EQ(LastLine(result.Out), message) << result.Out;
    if (fault.Before) {
      EXPECT_EQ(result.Out, Prompt + *fault.Before + message + "\n");
    }
    EXPECT_EQ(result.Err, fault.Err);
    EXPECT_EQ(Changes(before, Snapshot(root)), "");
  }

  if (heldLock >= 0) close(heldLock);
  if (socket >= 0) close(socket);
  // Permissions back, so that the tree can be removed.
  chmod(dir.c_str(), 0755);
  RemoveTree(root);
  return skipped;
}

const std::string G = "DIR/city.fgrid";
const std::string F = "DIR/city.fflow";
const std::string Points3 = "3 0 1\n0 0 0\n0 0 0\n0 0 0\n";

std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

std::string CountLine(const char* counts) { return std::string("File contains ") + counts + " Volume Tetrahedra\n"; }

// A row's Before when its message follows the prompt at once: nothing is
// printed between them.
const std::string NothingBefore;

// Every row is refused with its message and leaves the directory as it was.
std::vector<Fault> Rows() {
  return {
      // The grid's header.
      {.Name = "empty grid",
       .GridText = "",
       .FlowText = Flow,
       .Message = G + ", line 1: expected the number of points, found end of file"},
      {.Name = "word for a count",
       .GridText = "3 three 1\n",
       .FlowText = Flow,
       .Message = G + ", line 1: expected the number of triangles, found \"three\""},
      {.Name = "negative count",
       .GridText = "3 1 -1\n",
       .FlowText = Flow,
       .Message = G + ", line 1: expected the number of tetrahedra from 0 to 4294967295, found \"-1\""},
      {.Name = "count over 32 bits",
       .GridText = "4294967296 0 0\n",
       .FlowText = Flow,
       .Message = G + ", line 1: expected the number of points from 0 to 4294967295, found \"4294967296\""},
      {.Name = "4294967295 points in a tiny file",
       .GridText = "4294967295 0 0\n",
       .FlowText = Flow,
       .Message = G +
                  ", line 1: the header announces 4294967295 points, 0 triangles and 0 tetrahedra, which need at least "
                  "25769803775 bytes, but the file holds only 15 bytes",
       .Stage = Staging::SmallAddressSpace,
       .Before = CountLine("4294967295 points, 0 Triangles, and 0")},
      {.Name = "4294967295 triangles in a tiny file",
       .GridText = "0 4294967295 0\n",
       .FlowText = Flow,
       .Message = G +
                  ", line 1: the header announces 0 points, 4294967295 triangles and 0 tetrahedra, which need at least "
                  "34359738365 bytes, but the file holds only 15 bytes",
       .Stage = Staging::SmallAddressSpace,
       .Before = CountLine("0 points, 4294967295 Triangles, and 0")},
      {.Name = "4294967295 tetrahedra in a tiny file",
       .GridText = "0 0 0xFFFFFFFF\n",
       .FlowText = Flow,
       .Message = G +
                  ", line 1: the header announces 0 points, 0 triangles and 4294967295 tetrahedra, which need at least "
                  "34359738365 bytes, but the file holds only 15 bytes",
       .Stage = Staging::SmallAddressSpace,
       .Before = CountLine("0 points, 0 Triangles, and 4294967295")},
      {.Name = "4294967295 of each in a tiny file",
       .GridText = "4294967295\n4294967295\n4294967295\n",
       .FlowText = Flow,
       .Message =
           G +
           ", line 3: the header announces 4294967295 points, 4294967295 triangles and 4294967295 tetrahedra, which "
           "need at least 94489280495 bytes, but the file holds only 33 bytes",
       .Stage = Staging::SmallAddressSpace,
       .Before = CountLine("4294967295 points, 4294967295 Triangles, and 4294967295")},
      {.Name = "point array larger than memory allows",
       .GridText = "20000000 0 0\n",
       .FlowText = Flow,
       .Message = "Not enough memory to create the point array (20000000 points, 1440000000 bytes)",
       .Stage = Staging::PointArrayTooLarge,
       .Before = CountLine("20000000 points, 0 Triangles, and 0")},
      // Coordinates.
      {.Name = "grid ends in the coordinates",
       .GridText = "2 0 0\n1 2\n3 4\n5      \n",
       .FlowText = Flow,
       .Message = G + ", line 4: expected z coordinate of point 2 of 2, found end of file"},
      {.Name = "word for a coordinate",
       .GridText = "2 0 0\n1 2\n3 y\n5 6\n",
       .FlowText = Flow,
       .Message = G + ", line 3: expected y coordinate of point 2 of 2, found \"y\""},
      {.Name = "overflowing coordinate",
       .GridText = "1 0 0\n0\n1e999\n0\n",
       .FlowText = Flow,
       .Message = G + ", line 3: expected y coordinate of point 1 of 1 to be finite, found \"1e999\""},
      {.Name = "infinite coordinate",
       .GridText = "1 0 0\n0\n0\n-inf\n",
       .FlowText = Flow,
       .Message = G + ", line 4: expected z coordinate of point 1 of 1 to be finite, found \"-inf\""},
      {.Name = "NaN coordinate",
       .GridText = "1 0 0\n0\nnan\n0\n",
       .FlowText = Flow,
       .Message = G + ", line 3: expected y coordinate of point 1 of 1 to be finite, found \"nan\""},
      {.Name = "bytes outside printable ASCII",
       .GridText = "1 0 0\r\n\x01\xE9t\r\n0 0\r\n",
       .FlowText = Flow,
       .Message = G + ", line 2: expected x coordinate of point 1 of 1, found \"\\x01\\xE9t\""},
      {.Name = "a NUL byte",
       .GridText = std::string("1 0 0\n0 \0 0\n", 12),
       .FlowText = Flow,
       .Message = G + ", line 2: expected y coordinate of point 1 of 1, found \"\\x00\""},
      {.Name = "1.5 GB of NUL bytes",
       .GridText = "1 0 0\n",
       .FlowText = Flow,
       .Message = G + ", line 2: expected x coordinate of point 1 of 1, found \"" + Repeated("\\x00", 40) + "...\"",
       .Stage = Staging::NulFilledGrid},
      {.Name = "long token",
       .GridText = "1 0 0\n" + std::string(45, '#') + "\n",
       .FlowText = Flow,
       .Message = G + ", line 2: expected x coordinate of point 1 of 1, found \"" + std::string(40, '#') + "...\""},
      // Corners and surface ids.
      {.Name = "corner 0",
       .GridText = "3 1 0\n0 0 0\n0 0 0\n0 0 0\n1 0 2\n0\n",
       .FlowText = Flow,
       .Message = G + ", line 5: expected corner 2 of triangle 1 of 1 to be a point number from 1 to 3, found \"0\""},
      {.Name = "corner N + 1",
       .GridText = Points3 + "1 2 3 4\n",
       .FlowText = Flow,
       .Message =
           G + ", line 5: expected corner 4 of tetrahedron 1 of 1 to be a point number from 1 to 3, found \"4\""},
      {.Name = "negative corner",
       .GridText = Points3 + "1 -2 3 1\n",
       .FlowText = Flow,
       .Message =
           G + ", line 5: expected corner 2 of tetrahedron 1 of 1 to be a point number from 1 to 3, found \"-2\""},
      {.Name = "corner that wraps to a point in 32 bits",
       .GridText = Points3 + "4294967297 1 1 1\n",
       .FlowText = Flow,
       .Message = G + ", line 5: expected corner 1 of tetrahedron 1 of 1 to be a point number from 1 to 3, found "
                      "\"4294967297\""},
      {.Name = "corner over 64 bits",
       .GridText = Points3 + "1 1 1 99999999999999999999\n",
       .FlowText = Flow,
       .Message = G + ", line 5: expected corner 4 of tetrahedron 1 of 1 to be a point number from 1 to 3, found "
                      "\"99999999999999999999\""},
      {.Name = "word for a corner",
       .GridText = Points3 + "1 2 three 1\n",
       .FlowText = Flow,
       .Message = G + ", line 5: expected corner 3 of tetrahedron 1 of 1, found \"three\""},
      {.Name = "real for a corner",
       .GridText = Points3 + "1.5 2 3 1\n",
       .FlowText = Flow,
       .Message = G + ", line 5: expected corner 2 of tetrahedron 1 of 1, found \".5\""},
      {.Name = "corner without points",
       .GridText = "0 1 0\n1 2 3\n7     \n",
       .FlowText = Flow,
       .Message = G + ", line 2: expected corner 1 of triangle 1 of 1, found \"1\", but the grid has no points"},
      {.Name = "surface id over 32 bits",
       .GridText = "3 1 0\n0 0 0\n0 0 0\n0 0 0\n1 2 3\n2147483648\n",
       .FlowText = Flow,
       .Message =
           G + ", line 6: expected surface id of triangle 1 of 1 from -2147483648 to 2147483647, found \"2147483648\""},
      {.Name = "word for a surface id",
       .GridText = "3 1 0\n0 0 0\n0 0 0\n0 0 0\n1 2 3\nwall\n",
       .FlowText = Flow,
       .Message = G + ", line 6: expected surface id of triangle 1 of 1, found \"wall\""},
      {.Name = "grid ends in the tetrahedra",
       .GridText = "3 0 2\n0 0 0\n0 0 0\n0 0 0\n1 2 3 1\n1 2 3     \n",
       .FlowText = Flow,
       .Message = G + ", line 6: expected corner 4 of tetrahedron 2 of 2, found end of file"},
      // The flow.
      {.Name = "empty flow",
       .GridText = Grid,
       .FlowText = "",
       .Message = F + ", line 1: expected the number of points, found end of file"},
      {.Name = "negative point count",
       .GridText = Grid,
       .FlowText = "-216 0 0\n",
       .Message = F + ", line 1: expected the number of points from 0 to 4294967295, found \"-216\""},
      {.Name = "point count that wraps to the grid's in 32 bits",
       .GridText = Grid,
       .FlowText = "4294967512 0 0\n",
       .Message = F + ", line 1: expected the number of points from 0 to 4294967295, found \"4294967512\""},
      {.Name = "word in the flow header",
       .GridText = Grid,
       .FlowText = "216 zero 0\n",
       .Message = F + ", line 1: expected the second header integer, found \"zero\""},
      {.Name = "real in the flow header",
       .GridText = Grid,
       .FlowText = "216 0\n.5\n",
       .Message = F + ", line 2: expected the third header integer, found \".5\""},
      {.Name = "flow header cut short",
       .GridText = Grid,
       .FlowText = "216 0",
       .Message = F + ", line 1: expected the third header integer, found end of file"},
      {.Name = "flow of another grid",
       .GridText = Grid,
       .FlowText = ReplaceAll(Flow, "216 0 0", "215 0 0"),
       .Message = "This fflow file doesn't match the fgrid file!"},
      {.Name = "4294967295 flow points",
       .GridText = "0 0 0\n",
       .FlowText = "4294967295 0 0\n",
       .Message = "This fflow file doesn't match the fgrid file!"},
      {.Name = "point count too large for the flow file",
       .GridText = Grid,
       .FlowText = "216 0 0\n1 2 3\n",
       .Message =
           F + ", line 1: the header announces 216 points, which need at least 2165 bytes, but the file holds only 14 "
               "bytes"},
      {.Name = "word for a density",
       .GridText = Grid,
       .FlowText = ReplaceAll(Flow, "216 0 0\n1 1 1", "216 0 0\n1 1 one"),
       .Message = F + ", line 2: expected density of point 3 of 216, found \"one\""},
      {.Name = "flow ends in the energy",
       .GridText = Grid,
       .FlowText = Flow.substr(0, Flow.size() - 2),
       .Message = F + ", line 6: expected energy of point 216 of 216, found end of file"},
      // Case files that cannot be opened.
      {.Name = "directory that does not exist",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "Unable to open \"DIR/city.fgrid\"",
       .Stage = Staging::MissingDirectory,
       .Err = "\t: No such file or directory\n",
       .Before = NothingBefore},
      {.Name = "no flow file",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "Unable to open \"DIR/city.fflow\"",
       .Stage = Staging::MissingFlow,
       .Err = "\t: No such file or directory\n"},
      {.Name = "grid that is a directory",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "fopen failed for \"DIR/city.fgrid\"",
       .Stage = Staging::GridIsDirectory,
       .Err = "\t: Is a directory\n",
       .Before = NothingBefore},
      {.Name = "flow that is a directory",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "fopen failed for \"DIR/city.fflow\"",
       .Stage = Staging::FlowIsDirectory,
       .Err = "\t: Is a directory\n"},
      {.Name = "grid without read permission",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "fopen failed for \"DIR/city.fgrid\"",
       .Stage = Staging::GridUnreadable,
       .Err = "\t: Permission denied\n",
       .Before = NothingBefore},
      {.Name = "flow without read permission",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "fopen failed for \"DIR/city.fflow\"",
       .Stage = Staging::FlowUnreadable,
       .Err = "\t: Permission denied\n"},
      // Output files that cannot be written: each time the first file of the run.
      {.Name = "directory at the first surface file",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "Unable to create \"DIR/surface-2.reh\": Is a directory",
       .Stage = Staging::DirectoryAtSurface},
      {.Name = "directory at the volume file",
       .GridText = GridWithoutSurfaces,
       .FlowText = Flow,
       .Message = "Unable to create \"DIR/volume.reh\": Is a directory",
       .Stage = Staging::DirectoryAtVolume},
      {.Name = "full disk in a surface file",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "Unable to write \"DIR/surface-2.reh\": File too large",
       .Stage = Staging::FullDisk},
      {.Name = "full disk in the volume file",
       .GridText = GridWithoutSurfaces,
       .FlowText = Flow,
       .Message = "Unable to write \"DIR/volume.reh\": File too large",
       .Stage = Staging::FullDisk},
      {.Name = "directory that refuses new files",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "Unable to create \"DIR/surface-2.reh\": Permission denied",
       .Stage = Staging::ReadOnlyDirectory},
      {.Name = "directory that refuses new files, no surfaces",
       .GridText = GridWithoutSurfaces,
       .FlowText = Flow,
       .Message = "Unable to create \"DIR/volume.reh\": Permission denied",
       .Stage = Staging::ReadOnlyDirectory},
      // Output files that cannot be written after others were: those written
      // go with the run, and the earlier run's files stay.
      {.Name = "file-size limit at a middle surface file",
       .GridText = GridOfFiveSurfaces,
       .FlowText = Flow,
       .Message = "Unable to write \"DIR/surface-2.reh\": File too large",
       .Stage = Staging::SmallFilesOnly,
       .EarlierFlowText = EarlierFlow},
      {.Name = "file-size limit at the volume file after every surface file",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "Unable to write \"DIR/volume.reh\": File too large",
       .Stage = Staging::SmallFilesOnly,
       .EarlierFlowText = EarlierFlow},
      // Interruptions while the volume file is written, every surface file complete.
      {.Name = "SIGINT while the volume file is written",
       .GridText = LargeGrid,
       .FlowText = LargeFlow,
       .Message = InterruptedLine,
       .Stage = Staging::InterruptedInVolume,
       .EarlierFlowText = LargeEarlierFlow,
       .Signal = SIGINT},
      {.Name = "SIGTERM while the volume file is written",
       .GridText = LargeGrid,
       .FlowText = LargeFlow,
       .Message = InterruptedLine,
       .Stage = Staging::InterruptedInVolume,
       .EarlierFlowText = LargeEarlierFlow,
       .Signal = SIGTERM},
      {.Name = "SIGHUP while the volume file is written",
       .GridText = LargeGrid,
       .FlowText = LargeFlow,
       .Message = InterruptedLine,
       .Stage = Staging::InterruptedInVolume,
       .EarlierFlowText = LargeEarlierFlow,
       .Signal = SIGHUP},
      // No room for the files: refused before the first is created. The
      // lattice's files need 3 x 156 bytes of surface heads and counts, 66
      // surface points, 60 triangles, and a volume of 216 points and four
      // empty cell blocks: 468 + 4,752 + 2,160 + 15,704 + 208 bytes.
      {.Name = "file system too small for the files",
       .GridText = Grid,
       .FlowText = Flow,
       .Message =
           "Not enough room in \"DIR\": the output files need at least 23292 bytes in 4 files, but only 4096 bytes "
           "and 100 files are free",
       .Stage = Staging::SmallFileSystem},
      {.Name = "file system without file entries for every file",
       .GridText = Grid,
       .FlowText = Flow,
       .Message =
           "Not enough room in \"DIR\": the output files need at least 23292 bytes in 4 files, but only 1000000000 "
           "bytes and 3 files are free",
       .Stage = Staging::FewFileEntries},
      // Each file takes whole blocks: 100,000 surface files without a
      // triangle take 4,096 bytes each, though they hold 156.
      {.Name = "file system too small for the blocks of many small files",
       .GridText = Lattice(6, 1, "1 2 3\n100000\n"),
       .FlowText = Flow,
       .Message =
           "Not enough room in \"DIR\": the output files need at least 409620480 bytes in 100002 files, but only "
           "20000000 bytes are free",
       .Stage = Staging::ManySmallFiles},
      // The directory shared: another conversion, or something planted where
      // the journal of a run cut short would stand.
      {.Name = "another conversion writing the directory",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "Another conversion is writing \"DIR\" now; run this one again when it has ended.",
       .Stage = Staging::LockTaken,
       .Before = NothingBefore},
      {.Name = "link at the journal's name",
       .GridText = Grid,
       .FlowText = Flow,
       .Message =
           "Unable to read \"DIR/fgrid2reh.journal\": it is a link, not a journal that fgrid2reh left; remove it, then "
           "run again",
       .Stage = Staging::LinkAtJournal,
       .Before = NothingBefore},
      {.Name = "FIFO at the journal's name",
       .GridText = Grid,
       .FlowText = Flow,
       .Message =
           "Unable to read \"DIR/fgrid2reh.journal\": it is not a regular file, so not a journal that fgrid2reh left; "
           "remove it, then run again",
       .Stage = Staging::FifoAtJournal,
       .Before = NothingBefore},
      {.Name = "directory at the journal's name",
       .GridText = Grid,
       .FlowText = Flow,
       .Message =
           "Unable to read \"DIR/fgrid2reh.journal\": it is a directory, not a journal that fgrid2reh left; remove it, "
           "then run again",
       .Stage = Staging::DirectoryAtJournal,
       .Before = NothingBefore},
      // Case files that would hold the run for ever, and a path no system takes.
      {.Name = "FIFO at the grid's name",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "Unable to read \"DIR/city.fgrid\": not a regular file",
       .Stage = Staging::FifoAtGrid,
       .Before = NothingBefore},
      {.Name = "FIFO at the flow's name",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "Unable to read \"DIR/city.fflow\": not a regular file",
       .Stage = Staging::FifoAtFlow},
      // What stands at the lock file's name, or whose it is, is said.
      {.Name = "FIFO at the lock file's name",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "Unable to lock \"DIR/fgrid2reh.lock\": it is a FIFO, not a lock file; if no conversion is writing "
                  "\"DIR\" now, remove it, then run again.",
       .Stage = Staging::FifoAtLock,
       .Before = NothingBefore},
      {.Name = "socket at the lock file's name",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "Unable to lock \"DIR/fgrid2reh.lock\": it is a socket, not a lock file; if no conversion is "
                  "writing \"DIR\" now, remove it, then run again.",
       .Stage = Staging::SocketAtLock,
       .Before = NothingBefore},
      {.Name = "link at the lock file's name",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "Unable to lock \"DIR/fgrid2reh.lock\": it is a link, not a lock file; if no conversion is writing "
                  "\"DIR\" now, remove it, then run again.",
       .Stage = Staging::LinkAtLock,
       .Before = NothingBefore},
      {.Name = "another user's lock file",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "Unable to lock \"DIR/fgrid2reh.lock\": it is root's file, which this user may not open for writing; "
                  "if no conversion is writing \"DIR\" now, remove it, then run again.",
       .Stage = Staging::OthersLock,
       .Before = NothingBefore},
      {.Name = "another user's lock file in a sticky directory",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "Unable to lock \"DIR/fgrid2reh.lock\": it is root's file, which this user may not open for writing; "
                  "if no conversion is writing \"DIR\" now, ask root to remove it, then run again.",
       .Stage = Staging::OthersLockInSticky,
       .Before = NothingBefore},
      // A case file that changes while it is read, though its bytes and its
      // time of last write end as they were.
      {.Name = "flow rewritten in place while it is read",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "Unable to read \"DIR/city.fflow\": it changed while the case was read; run again once nothing "
                  "writes the case",
       .Stage = Staging::RewrittenWhileRead,
       .EarlierFlowText = EarlierFlow},
      {.Name = "NUL byte in the typed path",
       .GridText = Grid,
       .FlowText = Flow,
       .Message = "The path holds a NUL byte, which no path can hold; please type it without one.",
       .Stage = Staging::NulInPath,
       .Before = NothingBefore},
  };
}

// A row's name as the test's: letters and digits, words joined by '_', so that
// --gtest_filter='*Faults*volume*' picks rows.
std::string RowName(const testing::TestParamInfo<Fault>& row) {
  std::string name;
  bool newWord = false;
  for (const char* c = row.param.Name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      if (newWord && !name.empty()) name += '_';
      name += *c;
      newWord = false;
    } else {
      newWord = true;
    }
  }
  return name;
}

// How a row shows in listings and failures: by its name.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.Name; }

class Faults : public testing::TestWithParam<Fault> {};

TEST_P(Faults, IsRefusedWithItsMessageAndLeavesTheDirectoryAsItWas) {
  const std::string skipped = CheckFault(GetParam());
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

INSTANTIATE_TEST_SUITE_P(Table, Faults, testing::ValuesIn(Rows()), RowName);

}  // namespace
