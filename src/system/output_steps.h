// The points of a run at which its files change on disk, or at which a case
// file may change under it. The program passes through them without a pause;
// the tests' build of the program can stop there, so that a test acts (starts
// a second run, rewrites a case file, sends a signal, kills the run) at
// exactly that point rather than after a guessed delay.
#pragma once

enum class OutputStep {
  Read,      // a case file's reader has reached a part of the file and printed its progress line
  Created,   // the temporary of a file has just been created, nothing written to it yet
  Renaming,  // the temporary of a file is about to be renamed onto its final name
};

// name is, for Read, the progress line, for the others the file's final name
// as composed for the run.
void ReachedOutputStep(OutputStep step, const char* name);
