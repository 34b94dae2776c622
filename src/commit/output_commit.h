// Putting one run's files in place, so that the directory always ends with
// one run's whole set, even when a run is killed half-way through.
//
// Before its first rename the run writes a journal, JournalFileName in the
// case directory (written under a temporary name, closed, then renamed, so
// that it is always whole): the largest surface id of the run and each
// temporary with its final name. Then it renames the temporaries in the order
// written, removes the surface files of an earlier run whose ids lie above
// its own largest id, and removes the journal. A run killed in between leaves
// the journal; the next run of the directory, holding its lock, completes the
// journal's work before it reads the case.
//
// Before the journal is written, the run checks what would certainly refuse
// the renames or removals (a directory at a final name; in a directory where
// only a file's owner may replace it, another user's file), and refuses with
// nothing changed. Each temporary must still be the very file that the run
// created when it is renamed. Every rename and removal is checked.
//
// Messages (output_fault.h):
//   Unable to create "NAME": REASON     a file could not be put in place (Uncreatable, TemporaryChanged)
//   Unable to remove "NAME": REASON     a superseded surface file or the journal could not be removed
//   Unable to write "NAME": REASON      the journal could not be written
//   Unable to read "NAME": REASON       a journal that cannot be read or is not one to act on
#pragma once

#include <cstdint>
#include <string>

#include "commit/output_set.h"
#include "output/output_fault.h"
#include "system/outcome.h"

inline constexpr const char* JournalFileName = "fgrid2reh.journal";

// Puts every file of the set in place as above and empties the set. On a
// failure before the first rename the temporaries are removed and the
// directory is as it was; a rename that fails ends the renames, removes the
// temporaries not yet renamed and the journal. A removal that fails after
// every rename leaves the journal, for the next run to complete. Hands on
// one line for each file at a surface file's name that it leaves alone
// ("Left "NAME" alone: it is not a surface file of an earlier run.").
OutputOutcome CommitOutputSet(OutputSet& set, const char* directory, std::int32_t largestSurfaceId,
                              const Progress& progress);

// Completes the work of a journal left in the held directory, if there is
// one, and then hands on one line saying so. A journal is acted on only when
// it is a regular file of this user (or root) of at most a few MiB in the
// journal's form; anything else at its name is refused, and the message says
// to remove it.
OutputOutcome CompleteCutShortCommit(const HeldDirectory& held, const char* directory, const Progress& progress);
