#include "commit/output_commit.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string_view>
#include <vector>

#include "output/file_names.h"
#include "output/layouts.h"
#include "system/interruption.h"
#include "system/output_steps.h"

namespace {

constexpr const char* JournalTitle = "fgrid2reh journal";
constexpr const char* JournalEnd = "end";

// A final name that the run writes, with its temporary "<final>.<word>.partial".
bool IsOutputPair(const std::string& temporary, const std::string& final) {
  return IsOutputName(final) && FinalNameOfTemporary(temporary) == final;
}

struct Journal {
  std::int32_t LargestSurfaceId = -1;
  std::vector<OutputEntry> Entries;  // base names; the identities are known only to the run that wrote them
  bool Live = false;                 // written by this run: the identities are known
};

std::string JournalText(const Journal& journal) {
  std::string text = std::string(JournalTitle) + "\nlargest surface id " +
                     std::to_string(journal.LargestSurfaceId) + "\n";
  for (const OutputEntry& entry : journal.Entries) text += entry.TemporaryName + " " + entry.FinalName + "\n";
  return text + JournalEnd + "\n";
}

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
    const std::int64_t id = SurfaceIdOfName("surface-" + largest + ".reh");
    if (id < 0) return false;
    journal.LargestSurfaceId = static_cast<std::int32_t>(id);
  }
  while (std::getline(lines, line)) {
    if (line == JournalEnd) return !std::getline(lines, line);
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    OutputEntry entry{line.substr(blank + 1), line.substr(0, blank), {}};
    if (!IsOutputPair(entry.TemporaryName, entry.FinalName)) return false;
    journal.Entries.push_back(std::move(entry));
  }
  return false;
}

// What the run works on: the held directory, the directory as typed, for
// the names in its messages, where the files that the run could not remove
// are noted, and where the lines that name what it leaves alone go.
struct Place {
  const HeldDirectory& Held;
  const char* Typed;
  std::vector<LeftFile>& Left;
  const Progress& Lines;
  std::string Named(const std::string& base) const { return NameInDirectory(Typed, base.c_str()); }
};

// Writes the journal under a temporary name, then renames it onto its own.
OutputOutcome WriteJournal(const Journal& journal, const Place& place) {
  const std::string journalName = place.Named(JournalFileName);
  std::string temporaryName;
  FileIdentity identity;
  int error = 0;
  std::FILE* file = CreateTemporary(place.Held, JournalFileName, temporaryName, identity, error);
  if (file == nullptr) return OutputFailure(OutputFault::Unwritable, journalName, SystemReason(error));
  // Its user must be able to read it to complete it, whatever the umask.
  KeepForUserAlone(file);
  const std::string text = JournalText(journal);
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  written = std::fflush(file) == 0 && written;
  int failure = errno != 0 ? errno : EIO;
  written = std::fclose(file) == 0 && written;
  if (written) {
    failure = RenameIn(place.Held, temporaryName, JournalFileName);
    if (failure == 0) return {};
  }
  RemoveRunTemporary(place.Held, place.Named(temporaryName), place.Left);
  return OutputFailure(OutputFault::Unwritable, journalName, SystemReason(failure));
}

// A surface file as the run writes it, whole: the magic, and a size that
// agrees with its two counts. A note of the user's that merely begins with
// the magic is not one.
bool IsWholeSurfaceFile(const HeldDirectory& held, const std::string& base) {
  EntryStatus status;
  int error = 0;
  std::FILE* file = OpenForReadingIn(held, base, false, status, error);
  if (file == nullptr) return false;
  constexpr std::uint64_t Least = std::uint64_t{FileHeaderSize} + 2 * CountSize;
  char head[FileHeaderSize + 2 * CountSize];
  bool whole = status.Kind == EntryKind::Regular && status.Size >= Least &&
               std::fread(head, 1, sizeof head, file) == sizeof head &&
               std::memcmp(head, FileMagic, sizeof FileMagic) == 0;
  if (whole) {
    std::uint32_t points = 0, triangles = 0;
    std::memcpy(&points, head + FileHeaderSize, CountSize);
    std::memcpy(&triangles, head + FileHeaderSize + CountSize, CountSize);
    whole = status.Size == Least + std::uint64_t{points} * VertexRecordSize +
                               std::uint64_t{triangles} * SurfaceTriangleSize;
  }
  std::fclose(file);
  return whole;
}

// The surface files of an earlier run whose ids lie above largestSurfaceId,
// by id: the names to remove, and the names of anything else so named, to be
// left alone.
struct Superseded {
  std::map<std::int64_t, std::string> Remove;
  std::map<std::int64_t, std::string> Leave;
};

Superseded FindSuperseded(const HeldDirectory& held, std::int32_t largestSurfaceId) {
  std::vector<std::string> names;
  if (!ListDirectory(held, names)) {
    // A directory that may be written but not listed: an earlier run's ids
    // follow on from this run's without a gap.
    for (std::int64_t id = std::int64_t{largestSurfaceId} + 1; id <= INT32_MAX; ++id) {
      const std::string name = "surface-" + std::to_string(id) + ".reh";
      int error = 0;
      if (StatusIn(held, name, false, error).Kind == EntryKind::Missing) break;
      names.push_back(name);
    }
  }
  Superseded found;
  for (const std::string& name : names) {
    const std::int64_t id = SurfaceIdOfName(name);
    if (id <= largestSurfaceId) continue;
    (IsWholeSurfaceFile(held, name) ? found.Remove : found.Leave)[id] = name;
  }
  return found;
}

// Why the live commit may not rename the temporary of entry: it is gone, or
// is no longer the file that the run wrote.
OutputOutcome ChangedTemporary(const OutputEntry& entry, const Place& place) {
  int error = 0;
  const EntryStatus temporary = StatusIn(place.Held, entry.TemporaryName, false, error);
  if (temporary.Kind == EntryKind::Missing) {
    return OutputFailure(OutputFault::TemporaryChanged, place.Named(entry.FinalName),
                         "its temporary \"" + place.Named(entry.TemporaryName) + "\" was removed while the run wrote");
  }
  if (temporary.Kind != EntryKind::Regular || temporary.Identity != entry.Identity) {
    return OutputFailure(OutputFault::TemporaryChanged, place.Named(entry.FinalName),
                         "its temporary \"" + place.Named(entry.TemporaryName) +
                             "\" is no longer the file that the run wrote");
  }
  return {};
}

// Checks, before the first rename, what can be foreseen to refuse the
// journal's work: a temporary of the live commit gone or changed, a
// directory at a final name, and, in a directory where only
// a file's owner may replace or remove it, a file of another user at a final
// name or among the files to remove. Temporaries named by a journal of an
// earlier run must be regular files of this user.
OutputOutcome ForeseenRefusal(const Journal& journal, const Superseded& superseded, const Place& place) {
  const bool othersReplaceable = MayReplaceOthersFiles(place.Held);
  for (const OutputEntry& entry : journal.Entries) {
    if (journal.Live) {
      if (OutputOutcome changed = ChangedTemporary(entry, place); changed.Failed()) return changed;
    }
    int error = 0;
    const EntryStatus temporary = StatusIn(place.Held, entry.TemporaryName, false, error);
    if (!journal.Live && temporary.Kind == EntryKind::Missing) continue;  // renamed before the run was cut short
    if (!journal.Live && (temporary.Kind != EntryKind::Regular || !temporary.OwnedByUser)) {
      return OutputFailure(OutputFault::JournalRefused, place.Named(JournalFileName),
                           "it names \"" + place.Named(entry.TemporaryName) +
                               "\", which is not a file this user wrote; remove the journal, then run again");
    }
    const EntryStatus final = StatusIn(place.Held, entry.FinalName, false, error);
    if (final.Kind == EntryKind::Directory) {
      return OutputFailure(OutputFault::Uncreatable, place.Named(entry.FinalName), SystemReason(EISDIR));
    }
    if (final.Kind != EntryKind::Missing && !final.OwnedByUser && !othersReplaceable) {
      return OutputFailure(OutputFault::Uncreatable, place.Named(entry.FinalName),
                           "it is another user's file, and only its owner may replace it in this directory");
    }
  }
  if (!othersReplaceable) {
    for (const auto& [id, base] : superseded.Remove) {
      int error = 0;
      if (!StatusIn(place.Held, base, false, error).OwnedByUser) {
        return OutputFailure(OutputFault::Unremovable, place.Named(base),
                             "it is another user's file, and only its owner may remove it from this directory");
      }
    }
  }
  return {};
}

// Renames the journal's temporaries onto their final names, in its order.
// In a live commit each temporary must still be the file that the run wrote;
// a temporary of a journal left by a run cut short that is no longer there
// was renamed before.
OutputOutcome RenameInOrder(const Journal& journal, const Place& place, std::size_t& renamed) {
  for (renamed = 0; renamed < journal.Entries.size(); ++renamed) {
    const OutputEntry& entry = journal.Entries[renamed];
    const std::string finalName = place.Named(entry.FinalName);
    if (journal.Live) {
      if (OutputOutcome changed = ChangedTemporary(entry, place); changed.Failed()) return changed;
    } else {
      int error = 0;
      if (StatusIn(place.Held, entry.TemporaryName, false, error).Kind == EntryKind::Missing) continue;
    }
    ReachedOutputStep(OutputStep::Renaming, finalName.c_str());
    if (const int error = RenameIn(place.Held, entry.TemporaryName, entry.FinalName); error != 0) {
      return OutputFailure(OutputFault::Uncreatable, finalName, SystemReason(error));
    }
  }
  return {};
}

// Removes the superseded surface files and names what is left alone.
OutputOutcome RemoveSuperseded(const Superseded& superseded, const Place& place) {
  for (const auto& [id, base] : superseded.Remove) {
    // Removed since it was looked at, by another hand: what was asked is done.
    if (const int error = RemoveIn(place.Held, base); error != 0 && error != ENOENT) {
      return OutputFailure(OutputFault::Unremovable, place.Named(base), SystemReason(error));
    }
  }
  for (const auto& [id, base] : superseded.Leave) {
    place.Lines(Format("Left \"%s\" alone: it is not a surface file of an earlier run.\n", place.Named(base).c_str()).c_str());
  }
  return {};
}

OutputOutcome RemoveJournal(const Place& place) {
  const int error = RemoveIn(place.Held, JournalFileName);
  if (error == 0) return {};
  return OutputFailure(OutputFault::Unremovable, place.Named(JournalFileName), SystemReason(error));
}

// A journal is at most this large: one line of at most 60 characters for
// each of a few tens of thousands of files is far less. Anything larger is
// not one, and is refused without being read.
constexpr std::uint64_t JournalSizeLimit = std::uint64_t{4} << 20;

OutputOutcome JournalRefusal(const Place& place, const std::string& reason) {
  return OutputFailure(OutputFault::JournalRefused, place.Named(JournalFileName), reason + "; remove it, then run again");
}

// Reads the journal left in the directory, if any: opened once, never through
// a link and never waiting on a FIFO. Sets found when one stands there.
OutputOutcome ReadJournal(const Place& place, Journal& journal, bool& found) {
  EntryStatus status;
  int error = 0;
  std::FILE* file = OpenForReadingIn(place.Held, JournalFileName, false, status, error);
  found = file != nullptr || error != ENOENT;
  if (file == nullptr) {
    if (error == ENOENT) return {};
    return JournalRefusal(place, error == ELOOP   ? "it is a link, not a journal that fgrid2reh left"
                                 : error == EISDIR ? "it is a directory, not a journal that fgrid2reh left"
                                                   : std::strerror(error));
  }
  std::string reason;
  if (status.Kind != EntryKind::Regular) {
    reason = "it is not a regular file, so not a journal that fgrid2reh left";
  } else if (!status.OwnedByUser && !status.OwnedByRoot) {
    reason = "it is another user's file, and only a journal of this user's is acted on";
  } else if (status.Size > JournalSizeLimit) {
    reason = "it is larger than any journal that fgrid2reh leaves";
  }
  std::string text;
  if (reason.empty()) {
    text.resize(static_cast<std::size_t>(status.Size) + 1);
    text.resize(std::fread(text.data(), 1, text.size(), file));
    if (std::ferror(file)) reason = std::strerror(errno != 0 ? errno : EIO);
  }
  std::fclose(file);
  if (reason.empty() && !ParseJournal(text, journal)) reason = "it is not a journal that fgrid2reh left";
  if (reason.empty()) return {};
  return JournalRefusal(place, reason);
}

// Does the journal's work: the foreseeable refusals, the renames in order,
// the removal of superseded surface files and of the journal.
OutputOutcome CarryOut(const Journal& journal, const Place& place, std::size_t& renamed, bool& journalWritten) {
  renamed = 0;
  const Superseded superseded = FindSuperseded(place.Held, journal.LargestSurfaceId);
  OutputOutcome outcome = ForeseenRefusal(journal, superseded, place);
  if (!outcome.Failed() && journal.Live) outcome = WriteJournal(journal, place);
  if (outcome.Failed()) return outcome;
  journalWritten = journal.Live;
  outcome = RenameInOrder(journal, place, renamed);
  if (!outcome.Failed()) outcome = RemoveSuperseded(superseded, place);
  if (!outcome.Failed()) outcome = RemoveJournal(place);
  return outcome;
}

}  // namespace

OutputOutcome CommitOutputSet(OutputSet& set, const char* directory, std::int32_t largestSurfaceId,
                              const Progress& progress) {
  Journal journal;
  journal.Live = true;
  journal.LargestSurfaceId = largestSurfaceId < 0 ? -1 : largestSurfaceId;
  for (const OutputEntry& entry : set.Entries) {
    journal.Entries.push_back({BaseNameOf(entry.FinalName), BaseNameOf(entry.TemporaryName), entry.Identity});
    // The journal names only what a later run's reading of it accepts.
    assert(IsOutputPair(journal.Entries.back().TemporaryName, journal.Entries.back().FinalName));
  }
  const Place place{set.Directory, directory, set.Left, progress};
  std::size_t renamed = 0;
  bool journalWritten = false;
  OutputOutcome outcome;
  if (set.Directory.Handle == -1) {
    if (const int error = HoldDirectory(directory, set.Directory); error != 0) {
      outcome = OutputFailure(OutputFault::Unwritable, place.Named(JournalFileName), SystemReason(error));
    }
  }
  if (!outcome.Failed()) outcome = CarryOut(journal, place, renamed, journalWritten);
  if (outcome.Failed() && renamed < journal.Entries.size()) {
    // The renames end at the failure: the journal goes, then the temporaries
    // not renamed, each only while it is still the file that the run wrote.
    // A journal that stays (a directory made read-only meanwhile) keeps them
    // all, so that the next run completes the set it lists rather than
    // taking the removed ones for renamed.
    bool journalStays = false;
    if (journalWritten) {
      if (const int error = RemoveIn(set.Directory, JournalFileName); error != 0 && error != ENOENT) {
        set.Left.push_back({place.Named(JournalFileName), error, "the next conversion here completes its renames"});
        journalStays = true;
      }
    }
    for (std::size_t i = renamed; i < journal.Entries.size() && !journalStays; ++i) {
      int error = 0;
      const EntryStatus status = StatusIn(set.Directory, journal.Entries[i].TemporaryName, false, error);
      if (status.Kind == EntryKind::Regular && status.Identity == journal.Entries[i].Identity) {
        RemoveRunTemporary(set.Directory, place.Named(journal.Entries[i].TemporaryName), set.Left);
      }
    }
  }
  set.Entries.clear();
  return outcome;
}

OutputOutcome CompleteCutShortCommit(const HeldDirectory& held, const char* directory, const Progress& progress) {
  // Completing a journal removes only superseded surface files and the
  // journal, each failure of which ends the run with its message.
  std::vector<LeftFile> none;
  const Place place{held, directory, none, progress};
  Journal journal;
  bool found = false;
  if (OutputOutcome refusal = ReadJournal(place, journal, found); refusal.Failed() || !found) return refusal;
  // Cut short again, the completion can be taken up once more: the journal
  // stays until its work is done.
  CompletingCutShortRun(true);
  std::size_t renamed = 0;
  bool journalWritten = false;
  OutputOutcome outcome = CarryOut(journal, place, renamed, journalWritten);
  CompletingCutShortRun(false);
  if (outcome.Failed()) return outcome;
  progress(Format("Completed the conversion of \"%s\" that was cut short while its files were put in place.\n",
                  directory)
               .c_str());
  return {};
}
