// Interruptions of the run: Ctrl-C, SIGTERM, SIGHUP and a closed pipe on
// standard output (SIGPIPE) on POSIX hosts;
// Ctrl-C, Ctrl-Break and closing the console window on Windows.
//
// The run passes through three stages, and an interruption means something
// different in each:
//   reading      no output file exists yet: the run ends at once with
//                InterruptedMessage and status -1;
//   writing      temporaries exist: the interruption is noted, the writers
//                stop at their next check, and the run removes every
//                temporary, prints InterruptedMessage and ends with -1;
//   renaming     the interruption waits until every temporary is renamed
//                onto its final name, then takes its ordinary effect.
// After the renames the run is complete, and an interruption (at the closing
// pause, say) ends the program as it always would.
//
// The program stays on one thread. POSIX handlers run on it; Windows runs a
// console handler on a thread of the system's, which here only notes the
// event and then waits for the run to end the process.
#pragma once

inline constexpr const char* InterruptedMessage =
    "The conversion was interrupted; no output file was changed.";

inline constexpr const char* InterruptedCompletionMessage =
    "The conversion was interrupted while it completed one that was cut short; run it again to finish that.";

// While the run completes the journal of a run cut short, before its own
// output: an interruption then ends the run at once with
// InterruptedCompletionMessage, the journal staying for the next run.
void CompletingCutShortRun(bool completing);

// A step that an interruption in the reading stage takes before it ends the
// run at once: it must be safe in a signal handler, and returns 0 or the
// system's error number of a file that it could not remove. That file is
// then named after the interruption's line: left, then the system's reason
// in parentheses where it can be had safely, then then, as
// `Left "NAME" behind: it could not be removed (REASON); THEN.`; both texts
// must live as long as the program.
void CleanUpOnImmediateEnd(int (*cleanUp)(), const char* left, const char* then);

// At the start of the program. A signal that was ignored when the program
// started (nohup, a background job) stays ignored, except a closed pipe.
void CatchInterruptions();

// Before the run creates its first output file: from here on an interruption
// is noted, not acted on.
void DeferInterruptions();

// Whether an interruption has been noted since DeferInterruptions.
bool Interrupted();

// Before the final renames: from here on an interruption waits for
// ReleaseInterruptions. Returns whether one was noted before, in which case
// the run must not rename.
bool HoldInterruptions();

// After the final renames: the handlers that the program started with are
// back, and an interruption noted meanwhile now ends the program as it
// ordinarily would.
void ReleaseInterruptions();
