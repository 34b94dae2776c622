// Pasted directories: a name in quotes is read without them only where that
// names a directory and the quoted name does not; "~" is the home directory
// only where the name as typed is no directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "directory_reply.h"
#include "program_runner.h"
#include "scratch_directory.h"

namespace {

TEST(DirectoryReply, QuotesAreDroppedOnlyWhereTheyCannotBePartOfTheName) {
  // Replies relative to a fresh directory, so that names may begin with a quote.
  const std::filesystem::path before = std::filesystem::current_path();
  const std::string dir = MakeTemporaryDirectory();
  std::filesystem::current_path(dir);
  std::filesystem::create_directory("case 1");
  // Names that really hold quotes: one that begins with one, and a quoted
  // name that is itself a directory beside its unquoted twin.
  std::filesystem::create_directory("'old");
  std::filesystem::create_directory("'twin'");
  std::filesystem::create_directory("twin");
  struct Case { const char* name; std::string reply; std::string directory; };
  const Case cases[] = {
      {"single quotes around a directory", "'case 1'", "case 1"},
      {"double quotes around a directory", "\"case 1\"", "case 1"},
      {"a name without quotes", "case 1", "case 1"},
      {"an absolute name in quotes", "'" + dir + "/case 1'", dir + "/case 1"},
      {"quotes around no directory", "'none'", "'none'"},
      {"a quote before the name only", "'case 1", "'case 1"},
      {"a quote after the name only", "case 1'", "case 1'"},
      {"a name that begins with a quote", "'old", "'old"},
      {"quotes around a name that begins with one", "''old'", "'old"},
      {"a quoted name that is itself a directory", "'twin'", "'twin'"},
      {"a lone pair of quotes", "''", "''"},
#ifdef _WIN32
      // No Windows name holds a double quote: each one is dropped, whatever
      // stands beside it.
      {"double quotes around no directory", "\"none\"", "none"},
      {"an unmatched double quote", "\"case 1", "case 1"},
      {"quotes that do not match", "'case 1\"", "'case 1"},
      {"double quotes around part of the name", "\"" + dir + "\"\\case 1", dir + "\\case 1"},
      {"a lone pair of double quotes", "\"\"", "\"\""},
#else
      {"double quotes around no directory", "\"none\"", "\"none\""},
      {"an unmatched double quote", "\"case 1", "\"case 1"},
      {"quotes that do not match", "'case 1\"", "'case 1\""},
      {"a lone pair of double quotes", "\"\"", "\"\""},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(DirectoryFromReply(c.reply), c.directory) << c.name;
  std::filesystem::current_path(before);
  RemoveTree(dir);
}

// Sets the variable that names the home directory in this process, or
// removes it for a null home.
void SetHome(const char* home) {
#ifdef _WIN32
  _putenv_s("USERPROFILE", home != nullptr ? home : "");
#else
  if (home != nullptr) {
    setenv("HOME", home, 1);
  } else {
    unsetenv("HOME");
  }
#endif
}

TEST(DirectoryReply, ATildeNamesTheHomeDirectoryWhereTheNameAsTypedIsNone) {
  const std::filesystem::path before = std::filesystem::current_path();
#ifdef _WIN32
  const char* saved = std::getenv("USERPROFILE");
#else
  const char* saved = std::getenv("HOME");
#endif
  const std::string kept = saved != nullptr ? saved : "";
  const std::string dir = MakeTemporaryDirectory();
  const std::string home = dir + "/home";
  std::filesystem::create_directories(home + "/case");
  std::filesystem::create_directories(home + "/my case");
  // A directory that is really named "~", beside the replies.
  std::filesystem::create_directories(dir + "/~/local");
  std::filesystem::current_path(dir);
  SetHome(home.c_str());
  struct Case { const char* name; std::string reply; std::string directory; };
  const Case cases[] = {
      {"a case in the home directory", "~/case", home + "/case"},
      {"the directory named ~ itself", "~", "~"},
      {"a name in the home directory that is no directory", "~/none", home + "/none"},
      {"another user's home", "~user/case", "~user/case"},
      {"a directory named ~ beside the replies", "~/local", "~/local"},
      {"a tilde inside the name", "case/~/x", "case/~/x"},
      {"quotes around a name in the home directory", "'~/my case'", home + "/my case"},
      {"quotes around a name in the home directory that is no directory", "'~/none'", "'~/none'"},
#ifdef _WIN32
      {"a backslash after the tilde", "~\\case", home + "\\case"},
#else
      {"a backslash after the tilde", "~\\case", "~\\case"},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(DirectoryFromReply(c.reply), c.directory) << c.name;
  std::filesystem::remove_all(dir + "/~");
  EXPECT_EQ(DirectoryFromReply("~"), home);
  // A home that ends in a separator gives no second one.
  SetHome((home + "/").c_str());
  EXPECT_EQ(DirectoryFromReply("~/case"), home + "/case");
  // Without a home directory the reply stands as typed.
  SetHome(nullptr);
  EXPECT_EQ(DirectoryFromReply("~/case"), "~/case");
  SetHome(saved != nullptr ? kept.c_str() : nullptr);
  std::filesystem::current_path(before);
  RemoveTree(dir);
}

}  // namespace
