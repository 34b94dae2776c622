// The conversion run: prompt, the directory's lock and a cut-short run
// completed, grid, flow, field ranges, room check, surface files, volume
// file, final renames, closing pause. Every failure ends the run
// at once with a message and exit status -1; a complete run waits for Enter
// and ends with 0.
#include "run.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "directory_reply.h"
#include "mesh/case_readers.h"
#include "commit/earlier_temporaries.h"
#include "commit/output_commit.h"
#include "commit/output_room.h"
#include "output/surface_writer.h"
#include "output/volume_writer.h"
#include "run_state.h"
#include "stats/field_ranges.h"
#include "commit/case_lock.h"
#include "system/console.h"
#include "commit/held_directory.h"
#include "system/interruption.h"
#include "system/output_steps.h"

namespace {

constexpr int FailureStatus = -1;

// The error report on standard error: a tab, a colon, a blank, the system's
// message.
void ReportSystemError(int error) {
  std::fprintf(stderr, "\t: %s\n", std::strerror(error));
  std::fflush(stderr);
}

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Reads the reply as the whole line: leading white space, empty lines
// included, is skipped, blanks inside the path are kept, and blanks and the
// line end after it are dropped. Returns false with a message when input ends
// first or the path does not fit.
bool ReadDirectory(char* directory, std::string& message) {
  int c = std::getchar();
  while (c == '\n' || IsBlank(c)) c = std::getchar();
  if (c == EOF) {
    message = "No path was entered: standard input ended before a directory was typed.";
    return false;
  }
  std::string line;
  for (; c != EOF && c != '\n'; c = std::getchar()) line += static_cast<char>(c);
  while (IsBlank(static_cast<unsigned char>(line.back()))) line.pop_back();
  if (line.find('\0') != std::string::npos) {
    message = "The path holds a NUL byte, which no path can hold; please type it without one.";
    return false;
  }
  line = DirectoryFromReply(line);
  if (line.size() > static_cast<std::size_t>(DirectoryCapacity)) {
    message = "The path is longer than 127 characters; please give a shorter one.";
    return false;
  }
  std::memcpy(directory, line.c_str(), line.size() + 1);
  return true;
}

// A case file as the run opened it: its name in the held directory, its name
// as composed (for messages), and what it was when it was opened.
struct CaseFile {
  const char* Base;
  std::string Name;
  EntryStatus Opened;
};

// Tests that the name exists in the held directory, then opens it there
// without waiting on a FIFO or a device; on failure prints the message,
// writes the error report where there is one, and returns null. holdError is
// the error of holding the directory, if that failed.
std::FILE* OpenCaseFile(const HeldDirectory& held, int holdError, CaseFile& caseFile) {
  const char* fileName = caseFile.Name.c_str();
  int error = holdError;
  if (error == 0 && StatusIn(held, caseFile.Base, true, error).Kind == EntryKind::Missing) {
    error = error != 0 ? error : ENOENT;
  }
  if (error != 0) {
    Print("Unable to open \"%s\"\n", fileName);
    ReportSystemError(error);
    return nullptr;
  }
  // Binary mode: carriage returns are white space to the readers, so CRLF
  // files read alike without the text-mode translation.
  std::FILE* file = OpenForReadingIn(held, caseFile.Base, true, caseFile.Opened, error);
  if (file == nullptr) {
    Print("fopen failed for \"%s\"\n", fileName);
    ReportSystemError(error);
    return nullptr;
  }
  // A FIFO that nobody writes would hold the run, and its lock, for ever.
  if (caseFile.Opened.Kind != EntryKind::Regular) {
    std::fclose(file);
    Print("Unable to read \"%s\": not a regular file\n", fileName);
    return nullptr;
  }
  return file;
}

// Why a case file read to its last byte cannot be trusted: its name no longer
// stands for the file opened, unchanged (same file, size, times of change).
// A solver or `rsync --inplace` rewriting it meanwhile would otherwise mix
// two solutions in one set of files. Empty when it is unchanged.
std::string CaseFileChange(const HeldDirectory& held, const CaseFile& caseFile) {
  int error = 0;
  const EntryStatus now = StatusIn(held, caseFile.Base, true, error);
  const FileIdentity& opened = caseFile.Opened.Identity;
  std::string what;
  if (now.Kind == EntryKind::Missing && error != ENOENT) {
    // Not to be looked at again: nothing says that it is unchanged.
    return "Unable to read \"" + caseFile.Name + "\": " + std::strerror(error);
  }
  if (now.Kind == EntryKind::Missing) {
    what = "it was removed";
  } else if (now.Identity.Device != opened.Device || now.Identity.Number != opened.Number) {
    what = "it was replaced by another file";
  } else if (now.Identity != opened || now.Times != caseFile.Opened.Times) {
    what = "it changed";
  } else {
    return "";
  }
  return "Unable to read \"" + caseFile.Name + "\": " + what +
         " while the case was read; run again once nothing writes the case";
}

// The directory's line has been read whole: waits for one more line.
void WaitForEnter() {
  int c = std::getchar();
  while (c != EOF && c != '\n') c = std::getchar();
}

// Prints a phase's refusal, if it gave one. Returns whether the run must end.
bool Refused(const std::string& message) {
  if (message.empty()) return false;
  Print("%s\n", message.c_str());
  return true;
}

bool Refused(const ReadOutcome& read) { return read.Failed() && Refused(read.Message); }

// The start of the line that names a file the run could not remove: the
// system's reason and what becomes of the file follow.
std::string LeftLineStart(const std::string& name) { return "Left \"" + name + "\" behind: it could not be removed"; }

// Names each file that the run could not remove, and what becomes of it.
void PrintLeft(const std::vector<LeftFile>& left) {
  for (const LeftFile& file : left) {
    Print("%s (%s)%s%s.\n", LeftLineStart(file.Name).c_str(), std::strerror(file.Error), file.Then.empty() ? "" : "; ",
          file.Then.c_str());
  }
}

// What becomes of a lock file that the run could not remove.
constexpr const char* LockFileThen = "the next conversion here takes it over";

// Lets the directory's lock go, naming its file if it stays.
void Unlock(RunState& state) {
  if (const int error = UnlockCaseDirectory(state.Lock); error != 0) {
    PrintLeft({{NameInDirectory(state.Directory, LockFileName), error, LockFileThen}});
  }
}

// The run's failure in writing or putting its files in place: its message,
// then the files that it could not remove.
bool RefusedLeaving(const std::string& message, const OutputSet& outputs) {
  const bool refused = Refused(message);
  PrintLeft(outputs.Left);
  return refused;
}

// Removes the temporaries that earlier runs cut short left, and says so.
void ClearEarlierTemporaries(const HeldDirectory& held, const char* directory) {
  const EarlierTemporaries found = RemoveEarlierTemporaries(held, directory);
  if (found.Removed == 1) {
    Print("Removed 1 file that a conversion cut short had left in \"%s\" (%" PRIu64 " bytes).\n", directory,
          found.Bytes);
  } else if (found.Removed > 1) {
    Print("Removed %" PRIu64 " files that conversions cut short had left in \"%s\" (%" PRIu64 " bytes).\n",
          found.Removed, directory, found.Bytes);
  }
  PrintLeft(found.Left);
}

// A reader's progress line, printed the moment the reader reaches its part.
void PrintProgress(const char* line) {
  Print("%s", line);
  ReachedOutputStep(OutputStep::Read, line);
}

int Run(RunState& state) {
  Print("Enter the path where city.fgrid & fflow can be found:\n");
  std::string message;
  if (!ReadDirectory(state.Directory, message)) {
    Refused(message);
    return FailureStatus;
  }

  // The typed path is resolved once: from here on the run works on the
  // directory it opened, whatever the path comes to name. One writer per
  // directory, from before the case is read until every file is in place; a
  // run cut short while it put its files in place is completed first, so
  // that the directory holds one run's whole set.
  HeldDirectory& held = state.Outputs.Directory;
  const int holdError = HoldDirectory(state.Directory, held);
  if (holdError == 0) {
    // An interruption before the output files leaves no lock file behind,
    // or names it; its line is made before the lock is taken.
    state.LockLeftLine = LeftLineStart(NameInDirectory(state.Directory, LockFileName));
    CleanUpOnImmediateEnd(RemoveHeldLockFile, state.LockLeftLine.c_str(), LockFileThen);
    LockRefusal refusal;
    const LockOutcome lock = LockCaseDirectory(held, state.Lock, refusal);
    if (lock == LockOutcome::Taken) {
      Print("Another conversion is writing \"%s\" now; run this one again when it has ended.\n", state.Directory);
      return FailureStatus;
    }
    if (lock == LockOutcome::Foreign) {
      const std::string remove = refusal.OnlyRemover.empty() ? "remove it" : "ask " + refusal.OnlyRemover + " to remove it";
      Print("Unable to lock \"%s\": %s; if no conversion is writing \"%s\" now, %s, then run again.\n",
            NameInDirectory(state.Directory, LockFileName).c_str(), refusal.Reason.c_str(), state.Directory,
            remove.c_str());
      return FailureStatus;
    }
    if (Refused(CompleteCutShortCommit(held, state.Directory))) return FailureStatus;
    // Holding the lock, with any journal completed, the run knows that no
    // other run owns a temporary here.
    if (lock == LockOutcome::Locked) ClearEarlierTemporaries(held, state.Directory);
  }

  // A case file that changed while it was read is refused as such, whatever
  // the reader made of its bytes; the grid must still be unchanged when the
  // flow has been read, so that the two files read belong together.
  std::snprintf(state.FileName, sizeof state.FileName, "%s/city.fgrid", state.Directory);
  CaseFile grid{"city.fgrid", state.FileName, {}};
  std::FILE* gridFile = OpenCaseFile(held, holdError, grid);
  if (gridFile == nullptr) return FailureStatus;
  const ReadOutcome gridRead = ReadGrid(gridFile, state.FileName, state.Grid, PrintProgress);
  if (Refused(CaseFileChange(held, grid)) || Refused(gridRead)) return FailureStatus;

  std::snprintf(state.FileName, sizeof state.FileName, "%s/city.fflow", state.Directory);
  CaseFile flow{"city.fflow", state.FileName, {}};
  std::FILE* flowFile = OpenCaseFile(held, holdError, flow);
  if (flowFile == nullptr) return FailureStatus;
  const ReadOutcome flowRead = ReadFlow(flowFile, state.FileName, state.Grid, PrintProgress);
  if (Refused(CaseFileChange(held, flow)) || Refused(flowRead) || Refused(CaseFileChange(held, grid))) {
    return FailureStatus;
  }

  ComputeFieldRanges(state.Grid.PointCount, state.Grid.Vertices.get(), state.Ranges);

  const OutputNeeds needs = LeastOutputNeeds(state.Grid);
  if (Refused(RoomRefusal(state.Directory, needs, QueryFreeRoom(state.Directory)))) return FailureStatus;

  // One run's files are one unit: all are written under temporary names, and
  // only when the last is complete are they renamed onto their final names.
  DeferInterruptions();
  message = WriteSurfaceFiles(state.Directory, state.FileName, state.Grid, state.Ranges, state.Outputs);
  if (message.empty()) {
    message = WriteVolumeFile(state.Directory, state.FileName, state.Grid, state.Ranges, state.Outputs);
  }
  if (message.empty() && HoldInterruptions()) message = InterruptedMessage;
  if (!message.empty()) {
    DiscardOutputSet(state.Outputs);
    RefusedLeaving(message, state.Outputs);
    return FailureStatus;
  }
  const bool renamed = !RefusedLeaving(
      CommitOutputSet(state.Outputs, state.Directory, static_cast<std::int32_t>(state.Grid.MaxSurfaceId)),
      state.Outputs);
  Unlock(state);
  // Every file is in place, or the failed rename is reported: an interruption
  // that waited for the renames takes its ordinary effect now.
  ReleaseInterruptions();
  if (!renamed) return FailureStatus;

  Print("Complete!\n\tPress enter to exit.\n");
  WaitForEnter();
  return 0;
}

}  // namespace

int RunConversion() {
  // The run's state holds the mesh for the whole run; it lives on the heap so
  // that its arrays and buffers never crowd the stack.
  std::unique_ptr<RunState> state;
  try {
    state = std::make_unique<RunState>();
    const int status = Run(*state);
    Unlock(*state);
    return status;
  } catch (const std::bad_alloc&) {
    if (state != nullptr) DiscardOutputSet(state->Outputs);
    Print("Not enough memory to continue the conversion.\n");
    if (state != nullptr) {
      PrintLeft(state->Outputs.Left);
      Unlock(*state);
    }
    return FailureStatus;
  }
}
