// The case directory as the run opened it. The typed path is resolved once,
// when the run opens the directory; every later step works on that
// directory, whatever the path comes to name meanwhile (a link retargeted, the
// directory renamed away and another made at its name).
//
// On POSIX hosts the record holds the directory's descriptor, and every file
// is created, opened, renamed and removed relative to it (openat, renameat,
// unlinkat, fstatat). On Windows it holds a handle of the directory that
// shares no deletion, so that the directory can be neither renamed nor
// removed while the run lives, and names are built on the path that the
// system resolved when the handle was opened.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct HeldDirectory {
  std::intptr_t Handle = -1;  // -1 while none is held
  std::string Resolved;       // Windows: the directory's path as resolved at opening
  HeldDirectory() = default;
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  ~HeldDirectory();
};

// Which file a name stood for when it was looked at: device and file number,
// and, since a file made at a name just freed may take the same number, its
// size and time of last change.
struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Number = 0;
  std::uint64_t Size = 0;
  std::int64_t Changed = 0;  // nanoseconds; 0 on Windows
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// When a file last changed, as the system keeps the times: its contents, and
// its status (contents, mode, owner, links), which no user can set back. For
// telling that a file changed between two looks at it, not for ordering.
struct ChangeTimes {
  std::int64_t Written = 0;        // nanoseconds, or the system's own unit
  std::int64_t StatusChanged = 0;  // 0 where the system keeps no such time
  friend bool operator==(const ChangeTimes&, const ChangeTimes&) = default;
};

enum class EntryKind { Missing, Regular, Directory, Link, Other };

// What stands at a name in the directory; a link is not followed.
struct EntryStatus {
  EntryKind Kind = EntryKind::Missing;
  std::uint64_t Size = 0;
  FileIdentity Identity;
  ChangeTimes Times;
  bool OwnedByUser = true;  // the run's user's; always true on Windows
  bool OwnedByRoot = false;
};

// Opens the directory at path (a link to one is followed, once). Returns 0,
// or the system's error number with nothing held.
int HoldDirectory(const char* path, HeldDirectory& directory);

void ReleaseDirectory(HeldDirectory& directory);

// The functions below take names of entries of the directory, without any
// directory. NameIn is the name as the system is handed it: on Windows the
// resolved path and the name; on POSIX the name alone, for the *at calls.
std::string NameIn(const HeldDirectory& directory, const std::string& name);

// What stands at name, a link followed only when followLinks; error is set
// (the system's error number, ENOENT when nothing stands there) when the entry
// is Missing.
EntryStatus StatusIn(const HeldDirectory& directory, const std::string& name, bool followLinks, int& error);

// Whether the directory lets this user replace or remove a file of another
// user in it: false only in a sticky directory (mode 1777, say) that is not
// the user's, for a user other than root.
bool MayReplaceOthersFiles(const HeldDirectory& directory);

// Creates name new for binary writing: fails with EEXIST when anything stands
// there, never follows a link. Sets identity to the file created. Returns
// null with error set on failure.
std::FILE* CreateNewFileIn(const HeldDirectory& directory, const std::string& name, FileIdentity& identity,
                           int& error);

// Opens name for reading as binary, without blocking on a FIFO or a device
// and, unless followLinks, without following a link. Sets status to what was
// opened. Returns null with error set when it cannot be opened, and for a
// directory (EISDIR; EACCES on Windows, as its fopen says).
std::FILE* OpenForReadingIn(const HeldDirectory& directory, const std::string& name, bool followLinks,
                            EntryStatus& status, int& error);

// Renames from onto to, replacing what stands there. Returns 0 or the error.
int RenameIn(const HeldDirectory& directory, const std::string& from, const std::string& to);

// Removes the file name. Returns 0 or the error.
int RemoveIn(const HeldDirectory& directory, const std::string& name);

// The names in the directory; false when it cannot be listed (a directory
// that may be written but not read, mode 0300).
bool ListDirectory(const HeldDirectory& directory, std::vector<std::string>& names);

// The identity of an open file, its writes handed to the system. False when
// the system cannot say.
bool IdentityOf(std::FILE* file, FileIdentity& identity);

// Makes a file that the run wrote for itself readable and writable by its
// user alone, whatever the umask.
void KeepForUserAlone(std::FILE* file);
