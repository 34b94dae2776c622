// mkdtemp for Windows, whose C library lacks it: fills the trailing XXXXXX of
// the template and creates the directory, with a new name while the name is
// taken, as POSIX mkdtemp does. Elsewhere <stdlib.h> has it.
#pragma once

#ifdef _WIN32
#include <direct.h>

#include <cerrno>
#include <cstring>
#include <random>

inline char* mkdtemp(char* pattern) {
  const std::size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  // Lower case only: names that differ in case alone are one name here.
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = length - 6; i < length; ++i) pattern[i] = letters[random() % 36];
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}
#else
#include <stdlib.h>
#endif
