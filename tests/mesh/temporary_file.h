// A case file's text as an unnamed temporary file, for the readers' tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// An unnamed temporary file holding text, positioned at its start.
inline std::FILE* TemporaryFile(const std::string& text) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  std::rewind(file);
  return file;
}
