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

std::string Failure(const char* what, const std::string& name, const std::string& reason) {
  return std::string(what) + " \"" + name + "\": " + reason;
}

std::string SystemReason(int error) {
  // A stream that failed without setting errno still gets a reason.
  return std::strerror(error != 0 ? error : EIO);
}

void CloseAndRemoveTemporary(OutputFile& file) {
  if (file.Stream != nullptr) {
    std::fclose(file.Stream);
    file.Stream = nullptr;
  }
  if (!file.TemporaryName.empty() && file.Set != nullptr) {
    OutputSet& set = *file.Set;
    RemoveRunTemporary(set.Directory, file.TemporaryName, set.Left);
    // Gone from the set as well: a discard of the set would try it again and
    // name it twice.
    if (file.Entry < set.Entries.size() && set.Entries[file.Entry].TemporaryName == file.TemporaryName) {
      set.Entries.erase(set.Entries.begin() + static_cast<std::ptrdiff_t>(file.Entry));
    }
  }
  file.TemporaryName.clear();
  file.Pending = 0;
}

// A block goes out at most a buffer's worth at a time: one write of tens of
// megabytes took the system several times as long as the same bytes in
// writes of this size on about half of the runs.
void HandToSystem(OutputFile& file, const void* bytes, std::size_t size) {
  const char* piece = static_cast<const char*>(bytes);
  for (std::size_t left = size; left != 0;) {
    const std::size_t n = left < OutputBufferSize ? left : OutputBufferSize;
    errno = 0;
    if (std::fwrite(piece, 1, n, file.Stream) != n) {
      file.Error = Failure("Unable to write", file.FinalName, SystemReason(errno));
      return;
    }
    piece += n;
    left -= n;
  }
}

void FlushPending(OutputFile& file) {
  if (file.Pending == 0) return;
  HandToSystem(file, file.Buffer.get(), file.Pending);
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

bool StillWriting(OutputFile& file) {
  if (file.Error.empty() && Interrupted()) file.Error = InterruptedMessage;
  return file.Error.empty();
}

bool OpenOutputFile(OutputSet& set, OutputFile& file, const char* finalName) {
  DiscardOutputFile(file);
  file.FinalName = finalName;
  file.Error.clear();
  if (!StillWriting(file)) return false;

  const std::string base = BaseNameOf(file.FinalName);
  if (set.Directory.Handle == -1) {
    const std::size_t separator = file.FinalName.find_last_of(OutputSeparator);
    const std::string directory = separator == std::string::npos ? "." : file.FinalName.substr(0, separator);
    if (const int error = HoldDirectory(directory.c_str(), set.Directory); error != 0) {
      file.Error = Failure("Unable to create", file.FinalName, SystemReason(error));
      return false;
    }
  }
  // The rename at the end would fail on a directory: say so before any work.
  // A link at the name is not followed: the rename replaces the link itself.
  int statusError = 0;
  if (StatusIn(set.Directory, base, false, statusError).Kind == EntryKind::Directory) {
    file.Error = Failure("Unable to create", file.FinalName, SystemReason(EISDIR));
    return false;
  }
  if (set.Buffer == nullptr) {
    set.Buffer.reset(new (std::nothrow) char[OutputBufferSize]);
    if (set.Buffer == nullptr) {
      file.Error = Failure("Unable to create", file.FinalName,
                           "not enough memory for its output buffer");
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
    file.Error = Failure("Unable to create", file.FinalName, SystemReason(error));
    return false;
  }
  entry.TemporaryName = file.FinalName.substr(0, file.FinalName.size() - base.size()) + temporaryBase;
  file.TemporaryName = entry.TemporaryName;
  file.Set = &set;
  file.Entry = set.Entries.size();
  // The room reserved above: entering the temporary cannot fail now.
  assert(set.Entries.size() < set.Entries.capacity());
  set.Entries.push_back(std::move(entry));
  // Our own buffer already gathers large blocks; a second copy would only cost.
  std::setvbuf(file.Stream, nullptr, _IONBF, 0);
  file.Pending = 0;
  ReachedOutputStep(OutputStep::Created, file.FinalName.c_str());
  return true;
}

void WriteBytes(OutputFile& file, const void* bytes, std::size_t size) {
  if (file.Stream == nullptr || !file.Error.empty() || size == 0) return;
  if (size > OutputBufferSize - file.Pending) {
    FlushPending(file);
    if (!file.Error.empty()) return;
    // A block at least as large as the buffer goes out directly, uncopied.
    if (size >= OutputBufferSize) {
      HandToSystem(file, bytes, size);
      return;
    }
  }
  assert(size <= OutputBufferSize - file.Pending);
  std::memcpy(file.Buffer.get() + file.Pending, bytes, size);
  file.Pending += size;
}

char* BufferRoom(OutputFile& file, std::size_t least, std::size_t& room) {
  assert(least <= OutputBufferSize);
  room = 0;
  if (file.Stream == nullptr || !file.Error.empty()) return nullptr;
  if (OutputBufferSize - file.Pending < least) {
    FlushPending(file);
    if (!file.Error.empty()) return nullptr;
  }
  room = OutputBufferSize - file.Pending;
  return file.Buffer.get() + file.Pending;
}

void AddPlacedBytes(OutputFile& file, std::size_t size) {
  assert(size <= OutputBufferSize - file.Pending);
  file.Pending += size;
}

bool CloseOutputFile(OutputFile& file) {
  if (file.Stream == nullptr) {
    if (file.Error.empty()) file.Error = Failure("Unable to write", file.FinalName, "not open");
    return false;
  }
  if (StillWriting(file)) FlushPending(file);
  if (file.Error.empty()) {
    errno = 0;
    if (std::fflush(file.Stream) != 0) {
      file.Error = Failure("Unable to write", file.FinalName, SystemReason(errno));
    }
  }
  if (file.Error.empty() && file.Set != nullptr && file.Entry < file.Set->Entries.size()) {
    // Which file the temporary is, with every byte written: the commit
    // renames it only while it is still that file.
    IdentityOf(file.Stream, file.Set->Entries[file.Entry].Identity);
  }
  if (file.Error.empty()) {
    // A failed close is a failed write: the last bytes may never have arrived.
    errno = 0;
    int closed = std::fclose(file.Stream);
    file.Stream = nullptr;
    if (closed != 0) file.Error = Failure("Unable to write", file.FinalName, SystemReason(errno));
  }
  if (file.Error.empty()) {
    // Complete: from here on the set answers for the temporary.
    file.TemporaryName.clear();
    return true;
  }
  CloseAndRemoveTemporary(file);
  return false;
}

void DiscardOutputFile(OutputFile& file) { CloseAndRemoveTemporary(file); }

void RemoveRunTemporary(const HeldDirectory& directory, const std::string& name, std::vector<LeftFile>& left) {
  // One removed meanwhile by another hand leaves nothing behind.
  if (const int error = RemoveIn(directory, BaseNameOf(name)); error != 0 && error != ENOENT) {
    left.push_back({name, error, LeftTemporaryThen});
  }
}

void DiscardOutputSet(OutputSet& set) {
  for (const OutputEntry& entry : set.Entries) RemoveRunTemporary(set.Directory, entry.TemporaryName, set.Left);
  set.Entries.clear();
}
