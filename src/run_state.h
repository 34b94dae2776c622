// The one record that lives for the whole run. The entry owns it; every phase
// borrows the fields that it needs.
#pragma once

#include <string>

#include "mesh/records.h"
#include "output/file_names.h"
#include "commit/output_set.h"
#include "stats/field_ranges.h"
#include "commit/case_lock.h"

inline constexpr int DirectoryCapacity = 127;  // characters, without the terminator

struct RunState {
  char Directory[DirectoryCapacity + 1] = {};
  char FileName[FileNameCapacity] = {};  // the last name composed, input or output
  Mesh Grid;                             // counts, arrays and the largest surface id
  FieldRanges Ranges;                    // range record pair and domain centre
  OutputSet Outputs;                     // the temporaries written so far, renamed only at the end
  CaseLock Lock;                         // held from before the case is read until the files are in place
  std::string LockLeftLine;              // names the lock file, should an interruption fail to remove it
};
