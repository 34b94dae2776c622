#include "directory_reply.h"

#include <sys/stat.h>

namespace {

bool IsDirectory(const std::string& name) {
  struct stat status;
  return stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string DirectoryFromReply(const std::string& reply) {
  std::string name = reply;
#ifdef _WIN32
  std::erase(name, '"');
  // Quotes around nothing leave the reply as typed, never an empty name.
  if (name.empty()) return reply;
#endif
  if (name.size() < 3) return name;
  const char quote = name.front();
  if ((quote != '\'' && quote != '"') || name.back() != quote) return name;
  const std::string unwrapped = name.substr(1, name.size() - 2);
  return !IsDirectory(name) && IsDirectory(unwrapped) ? unwrapped : name;
}
