// The three standard streams, made sure of at the start of the program.
#pragma once

// Opens the null device on each of standard input, output and error that the
// program was started without, so that no file the run opens can take its
// number and receive the console lines.
void OpenClosedStandardStreams();
