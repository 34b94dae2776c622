// The two case files as the run opens them: in the directory it holds, never
// waiting on a FIFO, and checked unchanged once they have been read.
#pragma once

#include <cstdio>
#include <string>

#include "commit/held_directory.h"
#include "system/outcome.h"

// Why a case file cannot be read.
enum class CaseFileFault {
  None,
  Missing,     // nothing stands at its name, or the directory cannot be held: "Unable to open"
  Unopenable,  // it cannot be opened for reading: "fopen failed for"
  NotRegular,  // a FIFO, a device or a socket stands at its name
  Changed,     // it was removed, replaced or changed while the case was read
  Unreadable,  // its status cannot be had once it has been read
};

using CaseFileOutcome = Outcome<CaseFileFault>;

// A case file as the run opened it: its name in the held directory, its name
// as composed (for messages), what it was when it was opened, and the open
// file until a reader closes it.
struct CaseFile {
  const char* Base;
  std::string Name;
  EntryStatus Opened;
  std::FILE* File = nullptr;
  int Error = 0;  // the system's error of a failed open (Missing, Unopenable), for the error report
};

// Tests that the name exists in the held directory, then opens it there
// without waiting on a FIFO or a device, for reading as binary: carriage
// returns are white space to the readers, so CRLF files read alike without
// the text-mode translation. holdError is the error of holding the
// directory, if that failed.
CaseFileOutcome OpenCaseFile(const HeldDirectory& held, int holdError, CaseFile& caseFile);

// Refuses a case file read to its last byte whose name no longer stands for
// the file opened, unchanged (same file, size, times of change): a solver or
// `rsync --inplace` rewriting it meanwhile would otherwise mix two solutions
// in one set of files.
CaseFileOutcome CheckCaseFileUnchanged(const HeldDirectory& held, const CaseFile& caseFile);
