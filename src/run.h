// The conversion run, from the prompt to the closing pause.
#pragma once

// Reads the directory from standard input, converts the case found there and
// prints the run's lines to standard output. Returns the exit status: 0 after
// a complete run and its closing pause, -1 after any failure, which leaves the
// directory's files as they were.
int RunConversion();
