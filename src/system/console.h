// Console output: every line is visible as soon as it is printed, also through a pipe.
#pragma once

// printf-style write to standard output, flushed at once. The format carries its
// own line breaks.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
