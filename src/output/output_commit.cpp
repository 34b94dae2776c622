/*
 * Puts a run's finished temporaries under their final names in a way that a later run can complete
 * after an interruption. CommitOutputSet first writes a journal of the renames, then renames in
 * its order, removes the surface files with larger ids and deletes the journal last.
 * CompleteCutShortCommit looks for a journal left in the directory, parses it and goes through the
 * same steps. The shared steps can be repeated, because a temporary already renamed is skipped and
 * a file already removed is no longer listed.
 */
#include "output/output_commit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "output/file_names.h"
#include "output/layouts.h"
#include "system/console.h"
#include "system/file_start.h"
#include "system/output_steps.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* JournalTitle = "fgrid2reh journal";
constexpr const char* JournalEnd = "end";
constexpr const char* NotAJournal = "not a journal of fgrid2reh";

std::string Failure(const char* what, const std::string& name, const std::string& reason) {
  return std::string(what) + " \"" + name + "\": " + reason;
}

// The name of a file of the directory without the directory: the names in a
// journal are kept so, and joined to the directory when it is read.
std::string BaseName(const std::string& name, const char* directory) {
  // The + 1 steps over the separator, so name has to be the directory, one separator and a base
  // name: with directory "out", "out/volume.reh" gives "volume.reh".
  return name.substr(std::strlen(directory) + 1);
}

// The id of a name "surface-<id>.reh" as the run writes it (no sign, no
// leading zero, at most 2147483647), or -1 for any other name.
std::int64_t SurfaceIdOf(const std::string& name) {
  constexpr std::string_view Front = "surface-", Back = ".reh";
  if (name.size() <= Front.size() + Back.size() || !name.starts_with(Front) || !name.ends_with(Back)) return -1;
  const std::string digits = name.substr(Front.size(), name.size() - Front.size() - Back.size());
  // Refusing leading zeros leaves one spelling for each id, so two names in a directory cannot
  // share a key in the map of RemoveSupersededSurfaceFiles.
  if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return -1;
  std::int64_t id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    id = id * 10 + (c - '0');
  }
  return id <= INT32_MAX ? id : -1;
}

// A final name that the run writes, with its temporary "<final>.<word>.partial".
bool IsOutputPair(const std::string& temporary, const std::string& final) {
  // Names read from a journal are renamed in the directory, so both are held to an exact form.
  // Neither the fixed final names nor the word of letters and digits leaves room for a separator.
  if (final != "volume.reh" && SurfaceIdOf(final) < 0) return false;
  // The exact length makes the final name, the word and the ending meet without overlap, and keeps
  // the loop below inside the string.
  if (temporary.size() != final.size() + 1 + TemporaryWordLength + std::strlen(TemporaryEnding)) return false;
  if (!temporary.starts_with(final + ".") || !temporary.ends_with(TemporaryEnding)) return false;
  for (std::size_t i = final.size() + 1; i < final.size() + 1 + TemporaryWordLength; ++i) {
    const char c = temporary[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

struct Journal {
  // With -1 every surface id lies above it, so all surface files of an earlier run count as
  // superseded.
  std::int32_t LargestSurfaceId = -1;
  std::vector<OutputEntry> Entries;  // base names
};

// One line each for the title, the largest id and every "temporary final" pair, closed by the end
// line. ParseJournal reads exactly this form, so the two change together.
std::string JournalText(const Journal& journal) {
  std::string text = std::string(JournalTitle) + "\nlargest surface id " +
                     std::to_string(journal.LargestSurfaceId) + "\n";
  for (const OutputEntry& entry : journal.Entries) text += entry.TemporaryName + " " + entry.FinalName + "\n";
  return text + JournalEnd + "\n";
}

// A text that stops before its end line runs out of the loop and is refused, which is how an
// incomplete journal is told from a whole one. On false, journal may already hold some entries and
// must not be used.
bool ParseJournal(const std::string& text, Journal& journal) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != JournalTitle) return false;
  constexpr std::string_view LargestLine = "largest surface id ";
  if (!std::getline(lines, line) || !line.starts_with(LargestLine)) return false;
  const std::string largest = line.substr(LargestLine.size());
  if (largest == "-1") {
    journal.LargestSurfaceId = -1;
  } else {
    // Wrapping the number in a file name lends it the checks of SurfaceIdOf: "12" gives 12, while
    // "012", "+3" and "2147483648" give -1 and refuse the journal.
    const std::int64_t id = SurfaceIdOf("surface-" + largest + ".reh");
    if (id < 0) return false;
    journal.LargestSurfaceId = static_cast<std::int32_t>(id);
  }
  while (std::getline(lines, line)) {
    // Nothing may follow the end line, so a further line makes the journal invalid.
    if (line == JournalEnd) return !std::getline(lines, line);
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    // OutputEntry takes the final name first, whereas the line begins with the temporary, hence
    // the swapped halves.
    OutputEntry entry{line.substr(blank + 1), line.substr(0, blank)};
    if (!IsOutputPair(entry.TemporaryName, entry.FinalName)) return false;
    journal.Entries.push_back(std::move(entry));
  }
  return false;
}

// Writes the journal under a temporary name, then renames it onto its own.
std::string WriteJournal(const Journal& journal, const std::string& journalName) {
  std::string temporaryName;
  int error = 0;
  std::FILE* file = CreateTemporary(journalName, temporaryName, error);
  if (file == nullptr) return Failure("Unable to write", journalName, std::strerror(error));
  const std::string text = JournalText(journal);
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The call stands before && so that the stream is still flushed, and below closed, after a
  // failed write.
  written = std::fflush(file) == 0 && written;
  // Read before fclose can change errno; EIO stands in when no code was set.
  const int writeError = errno != 0 ? errno : EIO;
  written = std::fclose(file) == 0 && written;
  std::error_code renamed;
  // Only a text that was written, flushed and closed without error gets the journal's name, so a
  // partial one stays under the temporary name and is removed below.
  if (written) fs::rename(temporaryName, journalName, renamed);
  if (written && !renamed) return "";
  std::remove(temporaryName.c_str());
  return Failure("Unable to write", journalName, renamed ? renamed.message() : std::strerror(writeError));
}

// Removes every surface file of an earlier run whose id lies above
// largestSurfaceId: a regular file that begins with the output magic. Anything
// else of such a name is left alone and named.
void RemoveSupersededSurfaceFiles(const char* directory, std::int32_t largestSurfaceId) {
  // The names are gathered first and removed afterwards, so the directory does not change while it
  // is being listed.
  std::map<std::int64_t, std::string> above;
  std::error_code error;
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) {
    const std::int64_t id = SurfaceIdOf(entry->path().filename().string());
    // Other names give -1, which is never above largestSurfaceId, as both callers pass at least
    // -1. With 4, "surface-4.reh" stays and "surface-5.reh" is gathered.
    if (id > largestSurfaceId) above[id] = entry->path().filename().string();
  }
  for (const auto& [id, base] : above) {
    const std::string name = NameInDirectory(directory, base.c_str());
    if (RegularFileStartsWith(name, FileMagic, sizeof FileMagic)) {
      std::remove(name.c_str());
    } else {
      Print("Left \"%s\" alone: it is not a surface file of an earlier run.\n", name.c_str());
    }
  }
}

// Renames the journal's temporaries onto their final names, in its order.
// A temporary that is no longer there was renamed before; one that is not a
// regular file is not this program's and stays.
std::string RenameInOrder(const Journal& journal, const char* directory) {
  for (const OutputEntry& entry : journal.Entries) {
    const std::string temporaryName = NameInDirectory(directory, entry.TemporaryName.c_str());
    const std::string finalName = NameInDirectory(directory, entry.FinalName.c_str());
    std::error_code status;
    // symlink_status does not follow links, so a link standing at the temporary's name is skipped
    // even when it points to a regular file.
    if (!fs::is_regular_file(fs::symlink_status(temporaryName, status))) continue;
    ReachedOutputStep(OutputStep::Renaming, finalName.c_str());
    std::error_code renamed;
    fs::rename(temporaryName, finalName, renamed);
    if (renamed) return Failure("Unable to create", finalName, renamed.message());
  }
  return "";
}

}  // namespace

std::string CommitOutputSet(OutputSet& set, const char* directory, std::int32_t largestSurfaceId) {
  Journal journal;
  // Every negative id becomes -1, the one negative value that ParseJournal accepts.
  journal.LargestSurfaceId = largestSurfaceId < 0 ? -1 : largestSurfaceId;
  for (const OutputEntry& entry : set.Entries) {
    journal.Entries.push_back({BaseName(entry.FinalName, directory), BaseName(entry.TemporaryName, directory)});
  }
  const std::string journalName = NameInDirectory(directory, JournalFileName);
  std::string message = WriteJournal(journal, journalName);
  if (message.empty()) {
    message = RenameInOrder(journal, directory);
    // Superseded files go only after every rename has succeeded, so a failed commit does not
    // remove them.
    if (message.empty()) RemoveSupersededSurfaceFiles(directory, journal.LargestSurfaceId);
    // On success the journal goes last, so that an interruption before this point leaves it for
    // CompleteCutShortCommit. After a failed rename it goes too, since the set is then discarded.
    std::remove(journalName.c_str());
  }
  if (!message.empty()) DiscardOutputSet(set);
  set.Entries.clear();
  return message;
}

// Returns "" when there is no journal or its steps were completed, otherwise a message. Each
// failure leaves the journal where it is, so a later call meets it again.
std::string CompleteCutShortCommit(const char* directory) {
  const std::string journalName = NameInDirectory(directory, JournalFileName);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(journalName, error);
  // Only a definite "not found" means that there is nothing to do. A status that could not be
  // read, a link or a directory falls to the next test and is refused.
  if (status.type() == fs::file_type::not_found) return "";
  if (!fs::is_regular_file(status)) return Failure("Unable to read", journalName, "not a regular file");
  std::ifstream file(journalName, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // This catches a journal that could not be opened. An empty one passes and is refused by
  // ParseJournal for want of a title.
  if (!file) return Failure("Unable to read", journalName, std::strerror(errno != 0 ? errno : EIO));
  Journal journal;
  if (!ParseJournal(text.str(), journal)) return Failure("Unable to read", journalName, NotAJournal);
  if (std::string message = RenameInOrder(journal, directory); !message.empty()) return message;
  RemoveSupersededSurfaceFiles(directory, journal.LargestSurfaceId);
  std::remove(journalName.c_str());
  Print("Completed the conversion of \"%s\" that was cut short while its files were put in place.\n", directory);
  return "";
}
