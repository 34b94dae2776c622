// The directories of the files given: which files share one header, and
// which directories a conversion is writing now or has left unfinished.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "rehcheck/regular_file.h"
#include "rehcheck/rehcheck.h"

namespace {

namespace fs = std::filesystem;

// The converter acts on no journal larger than this.
constexpr std::uintmax_t JournalSizeLimit = std::uintmax_t{4} << 20;

// Whether a conversion holds the directory's lock now: its lock file is
// locked for writing (on Windows, open for that conversion alone).
bool LockedNow(const fs::path& directory) {
  const std::string name = (directory / ConversionLockName).string();
#ifdef _WIN32
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
#else
  const int file = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return false;
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
#ifdef F_OFD_GETLK
  const bool asked = fcntl(file, F_OFD_GETLK, &range) == 0;
#else
  const bool asked = fcntl(file, F_GETLK, &range) == 0;
#endif
  close(file);
  return asked && range.l_type != F_UNLCK;
#endif
}

// "<final>.<twelve lower-case letters or digits>.partial", final a name the
// converter writes.
bool IsTemporaryOf(const std::string& temporary, const std::string& final) {
  if (final != "volume.reh" && SurfaceIdFromName(final) < 0) return false;
  if (temporary.size() != final.size() + 21 || !temporary.starts_with(final + ".") ||
      !temporary.ends_with(".partial")) {
    return false;
  }
  for (std::size_t i = final.size() + 1; i < final.size() + 13; ++i) {
    const char c = temporary[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Whether the entry is this user's (or root's), as the converter requires of
// a journal and the temporaries it names.
bool OwnedByUser(const fs::path& path) {
#ifdef _WIN32
  (void)path;
  return true;
#else
  struct stat status;
  return lstat(path.string().c_str(), &status) == 0 && (status.st_uid == geteuid() || status.st_uid == 0);
#endif
}

// Why the converter will refuse the journal, or empty when it will complete it.
std::string JournalRefusal(const fs::path& directory) {
  const fs::path journal = directory / ConversionJournalName;
  std::error_code code;
  const fs::file_status status = fs::symlink_status(journal, code);
  if (fs::is_symlink(status)) return "it is a link";
  if (fs::is_directory(status)) return "it is a directory";
  if (!fs::is_regular_file(status)) return "it is not a regular file";
  if (!OwnedByUser(journal)) return "it is another user's file";
  if (fs::file_size(journal, code) > JournalSizeLimit) return "it is larger than any journal";
  // Read whole, opened as the converter opens it: never waiting on what
  // took the journal's place since.
  FileVersion version;
  std::string error;
  std::FILE* opened = OpenRegularFile(journal.string(), version, error);
  if (opened == nullptr) return "it is not a regular file";
  std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(version.Size, JournalSizeLimit)), '\0');
  text.resize(std::fread(text.data(), 1, text.size(), opened));
  std::fclose(opened);
  std::istringstream file(text);
  std::string line;
  const auto form = [] { return std::string("it is not in a journal's form"); };
  if (!std::getline(file, line) || line != "fgrid2reh journal") return form();
  if (!std::getline(file, line) || !line.starts_with("largest surface id ")) return form();
  while (std::getline(file, line)) {
    if (line == "end") return std::getline(file, line) ? form() : "";
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos || !IsTemporaryOf(line.substr(0, blank), line.substr(blank + 1))) return form();
    const fs::path temporary = directory / line.substr(0, blank);
    const fs::file_status named = fs::symlink_status(temporary, code);
    if (fs::exists(named) && (!fs::is_regular_file(named) || !OwnedByUser(temporary))) {
      return "it names a file that is not this user's";
    }
  }
  return form();
}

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

std::vector<UnsettledDirectory> UnsettledDirectories(const std::vector<std::string>& paths) {
  std::vector<std::string> keys;
  std::vector<UnsettledDirectory> found;
  for (const std::string& path : paths) {
    const std::string key = DirectoryKey(path);
    bool seen = false;
    for (const std::string& k : keys) seen = seen || k == key;
    if (seen) continue;
    keys.push_back(key);
    const std::string directory = GivenDirectory(path);
    if (LockedNow(directory)) {
      found.push_back({directory, "a conversion is writing this directory now; check its files when it has ended"});
      continue;
    }
    // Any kind of entry counts, a dangling link too: its status is not followed.
    std::error_code code;
    if (!fs::exists(fs::symlink_status(fs::path(directory) / ConversionJournalName, code))) continue;
    const std::string refusal = JournalRefusal(directory);
    if (refusal.empty()) {
      found.push_back({directory,
                       "a conversion of this directory was cut short while its files were put in place; run "
                       "fgrid2reh on it again to complete it"});
    } else {
      found.push_back({directory, std::string(ConversionJournalName) + " there is not a journal that fgrid2reh "
                                  "completes (" + refusal + "), and every conversion of the directory refuses it; "
                                  "remove it, then run fgrid2reh on the directory again"});
    }
  }
  return found;
}
