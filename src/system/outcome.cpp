/*
 * Turns printf-style arguments into a string by measuring the text first, then writing it.
 */
#include "system/outcome.h"

#include <cstdarg>
#include <cstdio>

// Measuring uses up arguments, so the writing pass reads the copy; a failed measurement gives an
// empty string.
std::string Format(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}
