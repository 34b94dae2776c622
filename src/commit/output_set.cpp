#include "commit/output_set.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>

#include "output/file_names.h"
#include "system/interruption.h"
#include "commit/new_file.h"
#include "system/output_steps.h"

namespace {

// Closes the file and removes the temporary being written, which leaves the
// set as well: a discard of the set would try it again and name it twice.
void CloseAndRemoveTemporary(OutputSet& set, OutputFile& file) {
  if (file.Stream != nullptr) {
    std::fclose(file.Stream);
    file.Stream = nullptr;
  }
  if (set.Writing && !set.Entries.empty()) {
    RemoveRunTemporary(set.Directory, set.Entries.back().TemporaryName, set.Left);
    set.Entries.pop_back();
  }
  set.Writing = false;
  file.Pending = 0;
}

// How often a new word is drawn when a temporary's name is taken.
constexpr int NameTries = 16;

}  // namespace

std::string BaseNameOf(const std::string& name) { return name.substr(name.find_last_of(OutputSeparator) + 1); }

std::string TemporaryNameOf(const std::string& finalName) {
  return finalName + "." + UnguessableWord() + TemporaryEnding;
}

std::string FinalNameOfTemporary(std::string_view name) {
  const std::size_t ending = std::strlen(TemporaryEnding);
  if (name.size() < 1 + 1 + TemporaryWordLength + ending || !name.ends_with(TemporaryEnding)) return "";
  const std::size_t word = name.size() - ending - TemporaryWordLength;
  if (name[word - 1] != '.') return "";
  for (std::size_t i = word; i < word + TemporaryWordLength; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "";
  }
  return std::string(name.substr(0, word - 1));
}

std::FILE* CreateTemporary(const HeldDirectory& directory, const std::string& finalName, std::string& temporaryName,
                           FileIdentity& identity, int& error) {
  std::FILE* file = nullptr;
  for (int tries = 0; file == nullptr && tries < NameTries; ++tries) {
    temporaryName = TemporaryNameOf(finalName);
    error = 0;
    file = CreateNewFileIn(directory, temporaryName, identity, error);
    if (file == nullptr && error != EEXIST) break;
  }
  return file;
}

bool OpenOutputFile(OutputSet& set, OutputFile& file, const char* finalName) {
  DiscardOutputFile(set, file);
  file.FinalName = finalName;
  file.Fault = OutputFault::None;
  file.Error.clear();
  if (!StillWriting(file)) return false;

  const std::string base = BaseNameOf(file.FinalName);
  if (set.Directory.Handle == -1) {
    const std::size_t separator = file.FinalName.find_last_of(OutputSeparator);
    const std::string directory = separator == std::string::npos ? "." : file.FinalName.substr(0, separator);
    if (const int error = HoldDirectory(directory.c_str(), set.Directory); error != 0) {
      FailOutputFile(file, OutputFault::Uncreatable, SystemReason(error));
      return false;
    }
  }
  // The rename at the end would fail on a directory: say so before any work.
  // A link at the name is not followed: the rename replaces the link itself.
  int statusError = 0;
  if (StatusIn(set.Directory, base, false, statusError).Kind == EntryKind::Directory) {
    FailOutputFile(file, OutputFault::Uncreatable, SystemReason(EISDIR));
    return false;
  }
  if (set.Buffer == nullptr) {
    set.Buffer.reset(new (std::nothrow) char[OutputBufferSize]);
    if (set.Buffer == nullptr) {
      FailOutputFile(file, OutputFault::NoMemory, "not enough memory for its output buffer");
      return false;
    }
  }
  file.Buffer = set.Buffer;

  // Room for the entry in the set before the file exists: every temporary
  // created must be entered, or a failed run could leave it behind.
  set.Entries.reserve(set.Entries.size() + 1);
  OutputEntry entry{file.FinalName, "", {}};
  std::string temporaryBase;
  int error = 0;
  file.Stream = CreateTemporary(set.Directory, base, temporaryBase, entry.Identity, error);
  if (file.Stream == nullptr) {
    FailOutputFile(file, OutputFault::Uncreatable, SystemReason(error));
    return false;
  }
  entry.TemporaryName = file.FinalName.substr(0, file.FinalName.size() - base.size()) + temporaryBase;
  // The room reserved above: entering the temporary cannot fail now.
  assert(set.Entries.size() < set.Entries.capacity());
  set.Entries.push_back(std::move(entry));
  set.Writing = true;
  // Our own buffer already gathers large blocks; a second copy would only cost.
  std::setvbuf(file.Stream, nullptr, _IONBF, 0);
  file.Pending = 0;
  ReachedOutputStep(OutputStep::Created, file.FinalName.c_str());
  return true;
}

bool CloseOutputFile(OutputSet& set, OutputFile& file) {
  if (FlushOutputFile(file) && set.Writing) {
    // Which file the temporary is, with every byte written: the commit
    // renames it only while it is still that file.
    IdentityOf(file.Stream, set.Entries.back().Identity);
  }
  if (file.Error.empty()) {
    // A failed close is a failed write: the last bytes may never have arrived.
    errno = 0;
    const int closed = std::fclose(file.Stream);
    file.Stream = nullptr;
    if (closed != 0) FailOutputFile(file, OutputFault::Unwritable, SystemReason(errno));
  }
  if (file.Error.empty()) {
    // Complete: from here on the set answers for the temporary.
    set.Writing = false;
    return true;
  }
  CloseAndRemoveTemporary(set, file);
  return false;
}

void DiscardOutputFile(OutputSet& set, OutputFile& file) { CloseAndRemoveTemporary(set, file); }

void RemoveRunTemporary(const HeldDirectory& directory, const std::string& name, std::vector<LeftFile>& left) {
  // One removed meanwhile by another hand leaves nothing behind.
  if (const int error = RemoveIn(directory, BaseNameOf(name)); error != 0 && error != ENOENT) {
    left.push_back({name, error, LeftTemporaryThen});
  }
}

void DiscardOutputSet(OutputSet& set) {
  set.Writing = false;
  for (const OutputEntry& entry : set.Entries) RemoveRunTemporary(set.Directory, entry.TemporaryName, set.Left);
  set.Entries.clear();
}
