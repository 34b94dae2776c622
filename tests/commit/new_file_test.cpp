// Files that a run creates for itself: new, never onto anything already there.
#include "commit/new_file.h"

#include "commit/held_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "scratch_directory.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NewFile, CreatesOnlyWhereNothingStands) {
  const ScratchDirectory scratch;
  const std::string& dir = scratch.Path;
  const std::string name = dir + "/volume.reh.partial";
  HeldDirectory held;
  ASSERT_EQ(HoldDirectory(dir.c_str(), held), 0);
  int error = 0;
  FileIdentity identity;
  std::FILE* file = CreateNewFileIn(held, "volume.reh.partial", identity, error);
  ASSERT_NE(file, nullptr) << error;
  std::fputs("ours", file);
  std::fclose(file);

  // A second creation at the same name fails and leaves the file as it is.
  EXPECT_EQ(CreateNewFileIn(held, "volume.reh.partial", identity, error), nullptr);
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(ReadText(name), "ours");

  // So does a creation at a directory.
  fs::create_directory(dir + "/taken");
  EXPECT_EQ(CreateNewFileIn(held, "taken", identity, error), nullptr);
  EXPECT_EQ(error, EEXIST);

#ifndef _WIN32
  // A link, even one to a file that does not exist yet, is never followed.
  const std::string outside = dir + "/outside";
  fs::create_symlink(outside, dir + "/link");
  EXPECT_EQ(CreateNewFileIn(held, "link", identity, error), nullptr);
  EXPECT_EQ(error, EEXIST);
  EXPECT_FALSE(fs::exists(outside));
#endif
  ReleaseDirectory(held);
}

TEST(NewFile, WordsAreLettersAndDigitsAndDoNotRepeat) {
  std::set<std::string> words;
  for (int i = 0; i < 1000; ++i) {
    const std::string word = UnguessableWord();
    ASSERT_EQ(word.size(), 12u);
    for (char c : word) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << word;
    words.insert(word);
  }
  EXPECT_EQ(words.size(), 1000u);
}

}  // namespace
