// A case file's text as an unnamed temporary file, for the readers' tests.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#endif

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

// An unnamed temporary file holding text, positioned at its start.
inline std::FILE* TemporaryFile(const std::string& text) {
#ifdef _WIN32
  // Windows' tmpfile makes its names in the drive's root, and two test
  // programs at once can meet on one: a name of our own, in the temporary
  // directory, removed by the system when the file is closed ("D").
  static std::mt19937_64 names{std::random_device{}()};
  const std::string word = std::to_string(_getpid()) + "-" + std::to_string(names());
  const std::string name = (std::filesystem::temp_directory_path() / ("fgrid2reh-text-" + word + ".txt")).string();
  std::FILE* file = std::fopen(name.c_str(), "w+bD");
#else
  std::FILE* file = std::tmpfile();
#endif
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return nullptr;
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  std::rewind(file);
  return file;
}
