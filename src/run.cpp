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

#include "case_files.h"
#include "commit/case_lock.h"
#include "commit/earlier_temporaries.h"
#include "commit/held_directory.h"
#include "commit/output_commit.h"
#include "commit/output_room.h"
#include "directory_reply.h"
#include "mesh/case_readers.h"
#include "output_phase.h"
#include "run_state.h"
#include "stats/field_ranges.h"
#include "system/console.h"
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

// Why the reply names no directory that the run can take.
enum class ReplyFault {
  None,
  NoReply,  // standard input ended before a directory was typed
  NulByte,  // the reply holds a NUL byte, which no path can hold
  TooLong,  // the directory has more than DirectoryCapacity characters
};

// Reads the reply as the whole line: leading white space, empty lines
// included, is skipped, blanks inside the path are kept, and blanks and the
// line end after it are dropped.
Outcome<ReplyFault> ReadDirectory(char* directory) {
  int c = std::getchar();
  while (c == '\n' || IsBlank(c)) c = std::getchar();
  if (c == EOF) {
    return {ReplyFault::NoReply, "No path was entered: standard input ended before a directory was typed."};
  }
  std::string line;
  for (; c != EOF && c != '\n'; c = std::getchar()) line += static_cast<char>(c);
  while (IsBlank(static_cast<unsigned char>(line.back()))) line.pop_back();
  if (line.find('\0') != std::string::npos) {
    return {ReplyFault::NulByte, "The path holds a NUL byte, which no path can hold; please type it without one."};
  }
  line = DirectoryFromReply(line);
  if (line.size() > static_cast<std::size_t>(DirectoryCapacity)) {
    return {ReplyFault::TooLong, "The path is longer than 127 characters; please give a shorter one."};
  }
  std::memcpy(directory, line.c_str(), line.size() + 1);
  return {};
}

// The directory's line has been read whole: waits for one more line.
void WaitForEnter() {
  int c = std::getchar();
  while (c != EOF && c != '\n') c = std::getchar();
}

// Prints a phase's refusal, if it gave one. Returns whether the run must end.
template <typename PhaseOutcome>
bool Refused(const PhaseOutcome& outcome) {
  if (!outcome.Failed()) return false;
  Print("%s\n", outcome.Message.c_str());
  return true;
}

// A case file's refusal, with the error report where the system gave one.
bool Refused(const CaseFileOutcome& outcome, const CaseFile& caseFile) {
  if (!Refused(outcome)) return false;
  if (outcome.Fault == CaseFileFault::Missing || outcome.Fault == CaseFileFault::Unopenable) {
    ReportSystemError(caseFile.Error);
  }
  return true;
}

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
bool RefusedLeaving(const OutputOutcome& failure, const OutputSet& outputs) {
  const bool refused = Refused(failure);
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

// A phase's progress line, printed the moment the phase reaches its part.
void PrintLine(const char* line) { Print("%s", line); }

// A reader's progress line: a case file may be changed under the tests'
// build of the program here.
void PrintReadProgress(const char* line) {
  PrintLine(line);
  ReachedOutputStep(OutputStep::Read, line);
}

int Run(RunState& state) {
  Print("Enter the path where city.fgrid & fflow can be found:\n");
  if (Refused(ReadDirectory(state.Directory))) return FailureStatus;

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
    if (Refused(LockCaseDirectory(held, state.Directory, state.Lock))) return FailureStatus;
    if (Refused(CompleteCutShortCommit(held, state.Directory, PrintLine))) return FailureStatus;
    // Holding the lock, with any journal completed, the run knows that no
    // other run owns a temporary here.
    if (state.Lock.Handle != -1) ClearEarlierTemporaries(held, state.Directory);
  }

  // A case file that changed while it was read is refused as such, whatever
  // the reader made of its bytes; the grid must still be unchanged when the
  // flow has been read, so that the two files read belong together.
  std::snprintf(state.FileName, sizeof state.FileName, "%s/city.fgrid", state.Directory);
  CaseFile grid{"city.fgrid", state.FileName, {}};
  if (Refused(OpenCaseFile(held, holdError, grid), grid)) return FailureStatus;
  const ReadOutcome gridRead = ReadGrid(grid.File, state.FileName, state.Grid, PrintReadProgress);
  if (Refused(CheckCaseFileUnchanged(held, grid)) || Refused(gridRead)) return FailureStatus;

  std::snprintf(state.FileName, sizeof state.FileName, "%s/city.fflow", state.Directory);
  CaseFile flow{"city.fflow", state.FileName, {}};
  if (Refused(OpenCaseFile(held, holdError, flow), flow)) return FailureStatus;
  const ReadOutcome flowRead = ReadFlow(flow.File, state.FileName, state.Grid, PrintReadProgress);
  if (Refused(CheckCaseFileUnchanged(held, flow)) || Refused(flowRead) || Refused(CheckCaseFileUnchanged(held, grid))) {
    return FailureStatus;
  }

  ComputeFieldRanges(state.Grid.PointCount, state.Grid.Vertices.get(), state.Ranges, PrintLine);

  const OutputNeeds needs = LeastOutputNeeds(state.Grid);
  if (Refused(CheckRoom(state.Directory, needs, QueryFreeRoom(state.Directory)))) return FailureStatus;

  // One run's files are one unit: all are written under temporary names, and
  // only when the last is complete are they renamed onto their final names.
  DeferInterruptions();
  OutputOutcome written =
      WriteSurfaceFiles(state.Directory, state.FileName, state.Grid, state.Ranges, state.Outputs, PrintLine);
  if (!written.Failed()) {
    written = WriteVolumeFile(state.Directory, state.FileName, state.Grid, state.Ranges, state.Outputs, PrintLine);
  }
  if (!written.Failed() && HoldInterruptions()) written = {OutputFault::Interrupted, InterruptedMessage};
  if (written.Failed()) {
    DiscardOutputSet(state.Outputs);
    RefusedLeaving(written, state.Outputs);
    return FailureStatus;
  }
  const bool renamed = !RefusedLeaving(CommitOutputSet(state.Outputs, state.Directory,
                                                      static_cast<std::int32_t>(state.Grid.MaxSurfaceId), PrintLine),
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
