// Why the run's output failed: the kinds of fault of the writers, of the sink
// each writes into, and of the output set that puts the files in place.
// Every message names the file and carries the system's reason:
//   Unable to create "NAME": REASON   Uncreatable, TemporaryChanged
//   Unable to write "NAME": REASON    Unwritable
//   Unable to remove "NAME": REASON   Unremovable
//   Unable to read "NAME": REASON     JournalRefused
#pragma once

#include <string>

#include "system/outcome.h"

enum class OutputFault {
  None,
  Uncreatable,       // a file could not be created or put in place, or cannot be (a directory or
                     // another user's file stands at its name)
  Unwritable,        // a block, the flush or the close was refused, or the journal could not be written
  Interrupted,       // the run was interrupted while it wrote its files
  NoMemory,          // the scratch of a writer or the output buffer could not be had
  NoRoom,            // the file system has less room than the files need
  TemporaryChanged,  // a temporary was removed or replaced while the run wrote
  Unremovable,       // a superseded surface file or the journal could not be removed
  JournalRefused,    // a journal in the directory cannot be read, or is not one to act on
};

using OutputOutcome = Outcome<OutputFault>;

// The outcome whose message reads "<what the fault says> \"NAME\": REASON".
OutputOutcome OutputFailure(OutputFault fault, const std::string& name, const std::string& reason);

// The system's message for error; a stream that failed without setting errno
// (0) still gets one, EIO's.
std::string SystemReason(int error);
