#include "directory_reply.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

bool IsDirectory(const std::string& name) {
  struct stat status;
  return stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// The name with the home directory in place of a leading "~" that stands
// alone or before a separator; the name itself where there is no such "~"
// or no home directory is set.
std::string HomeExpanded(const std::string& name) {
  if (name.empty() || name.front() != '~' || (name.size() > 1 && !IsSeparator(name[1]))) return name;
#ifdef _WIN32
  const char* home = std::getenv("USERPROFILE");
#else
  const char* home = std::getenv("HOME");
#endif
  if (home == nullptr || *home == '\0') return name;
  std::string expanded = home;
  // A home that ends in a separator ("/", "C:\") takes the rest without one of its own.
  const std::size_t rest = name.size() > 1 && IsSeparator(expanded.back()) ? 2 : 1;
  return expanded + name.substr(rest);
}

bool IsQuoted(const std::string& name) {
  const char quote = name.front();
  return name.size() >= 3 && (quote == '\'' || quote == '"') && name.back() == quote;
}

}  // namespace

std::string DirectoryFromReply(const std::string& reply) {
  std::string name = reply;
#ifdef _WIN32
  std::erase(name, '"');
  // Quotes around nothing leave the reply as typed, never an empty name.
  if (name.empty()) return reply;
#endif
  if (name.empty() || IsDirectory(name)) return name;
  if (IsQuoted(name)) {
    const std::string unwrapped = name.substr(1, name.size() - 2);
    if (IsDirectory(unwrapped)) return unwrapped;
    const std::string expanded = HomeExpanded(unwrapped);
    return expanded != unwrapped && IsDirectory(expanded) ? expanded : name;
  }
  // Not a directory as typed: "~/case" is the case in the home directory,
  // and where that is missing the message names where it was looked for.
  return HomeExpanded(name);
}
