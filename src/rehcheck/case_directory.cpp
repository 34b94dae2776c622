// The directories of the files given: which files share one header, and
// which directories a cut-short conversion has left unfinished.
#include <filesystem>
#include <system_error>

#include "rehcheck/reh_check.h"

namespace {

// The directory as the user wrote it, for messages.
std::string GivenDirectory(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

}  // namespace

std::string DirectoryKey(const std::string& path) {
  std::error_code code;
  std::filesystem::path absolute = std::filesystem::absolute(path, code);
  if (code) absolute = path;
  return absolute.lexically_normal().parent_path().string();
}

std::vector<std::string> DirectoriesWithJournal(const std::vector<std::string>& paths) {
  std::vector<std::string> keys;
  std::vector<std::string> found;
  for (const std::string& path : paths) {
    const std::string key = DirectoryKey(path);
    bool seen = false;
    for (const std::string& k : keys) seen = seen || k == key;
    if (seen) continue;
    keys.push_back(key);
    // Any kind of entry counts, a dangling link too: its status is not followed.
    const std::string directory = GivenDirectory(path);
    std::error_code code;
    const auto status = std::filesystem::symlink_status(std::filesystem::path(directory) / ConversionJournalName, code);
    if (std::filesystem::exists(status)) found.push_back(directory);
  }
  return found;
}
