// The points of a run at which its output files change on disk. The program
// passes through them without a pause; the tests' build of the program can
// stop there, so that a test acts (starts a second run, sends a signal, kills
// the run) at exactly that point rather than after a guessed delay.
#pragma once

enum class OutputStep {
  Created,   // the temporary of a file has just been created, nothing written to it yet
  Renaming,  // the temporary of a file is about to be renamed onto its final name
};

// finalName is the file's final name as composed for the run.
void ReachedOutputStep(OutputStep step, const char* finalName);
