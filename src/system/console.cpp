/*
 * Formats one message to standard output and flushes it before returning.
 */
#include "system/console.h"

#include <cstdarg>
#include <cstdio>

void Print(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::fflush(stdout);
}
