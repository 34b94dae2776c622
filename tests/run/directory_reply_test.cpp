// Pasted directories: a name in quotes is read without them only where that
// names a directory and the quoted name does not.
#include <gtest/gtest.h>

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

}  // namespace
