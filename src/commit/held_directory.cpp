/*
 * Carries out file operations on the entries of one held directory, once over Windows handles and
 * once over POSIX descriptors. HoldDirectory must succeed first, since the others build on the
 * Handle or the Resolved path it sets; ReleaseDirectory, which the destructor also calls, ends
 * that. What the system reports of a file passes through one converter per platform,
 * StatusOfHandle or StatusOf, so an identity taken by name can be compared with one taken from an
 * open stream. Failures come back as errno numbers, which the Windows half gets through
 * ErrorNumber, or as a plain false.
 */
#include "commit/held_directory.h"

#include <cerrno>

#ifdef _WIN32
#include "system/windows_api.h"
#include <fcntl.h>
#include <io.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Releasing sets Handle to -1, so a directory already released is not closed a second time here.
HeldDirectory::~HeldDirectory() { ReleaseDirectory(*this); }

#ifdef _WIN32

namespace {

// Lets callers test the same errno numbers on both platforms: ERROR_FILE_NOT_FOUND becomes ENOENT,
// which RemoveEarlierTemporaries takes to mean that the file has already gone. A code not listed
// becomes EIO.
int ErrorNumber(DWORD code) {
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    default:
      return EIO;
  }
}

// Kind Other means here that the query failed, with the other fields at their defaults; IdentityOf
// relies on this to report failure.
EntryStatus StatusOfHandle(HANDLE handle) {
  EntryStatus status;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) {
    status.Kind = EntryKind::Other;
    return status;
  }
  const DWORD attributes = information.dwFileAttributes;
  // A link to a directory carries both attributes, so the reparse point is tested first; in the
  // other order it would pass for a directory.
  status.Kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::Link
                : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::Directory
                                                                 : EntryKind::Regular;
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301 bytes. The high half is
  // widened before the shift, which would not fit a DWORD.
  status.Size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  status.Identity.Device = information.dwVolumeSerialNumber;
  status.Identity.Number = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  // NTFS may set a file's time of last write only when its handle closes,
  // and its file numbers carry a sequence number that a new file at a freed
  // number does not share: the number and the size tell the file.
  status.Identity.Size = status.Size;
  status.Times.Written = (std::int64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                         information.ftLastWriteTime.dwLowDateTime;
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    status.Times.StatusChanged = basic.ChangeTime.QuadPart;
  }
  return status;
}

// Without FILE_FLAG_BACKUP_SEMANTICS the system refuses to open a directory, and StatusIn could
// not tell that one stands at a name.
HANDLE OpenEntry(const std::string& name, DWORD access, bool followLinks) {
  return CreateFileA(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                     nullptr);
}

// The C stream over an open handle, which then owns it: access is _O_WRONLY
// or _O_RDONLY and mode fopen's matching "wb" or "rb". On failure the handle
// is closed and error set.
std::FILE* StreamOfHandle(HANDLE handle, int access, const char* mode, int& error) {
  const int number = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY | access);
  if (number < 0) {
    error = errno;
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(number, mode);
  if (file == nullptr) {
    error = errno;
    // The descriptor owns the handle by now, so closing it closes both; CloseHandle as well would
    // close the handle twice.
    _close(number);
  }
  return file;
}

}  // namespace

// A directory held before is released first, and the record is filled in only after the last
// check, so a failure leaves nothing held.
int HoldDirectory(const char* path, HeldDirectory& directory) {
  ReleaseDirectory(directory);
  // No sharing of deletion: while this handle lives, the directory can be
  // neither renamed nor removed, so its resolved path keeps naming it.
  HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ErrorNumber(GetLastError());
  // The open above succeeds on a plain file too, so the kind has to be checked.
  if (StatusOfHandle(handle).Kind != EntryKind::Directory) {
    CloseHandle(handle);
    return ENOTDIR;
  }
  char resolved[32768];
  const DWORD size = GetFinalPathNameByHandleA(handle, resolved, sizeof resolved, FILE_NAME_NORMALIZED);
  if (size == 0 || size >= sizeof resolved) {
    const int error = ErrorNumber(GetLastError());
    CloseHandle(handle);
    return error;
  }
  directory.Handle = reinterpret_cast<std::intptr_t>(handle);
  directory.Resolved.assign(resolved, size);
  return 0;
}

void ReleaseDirectory(HeldDirectory& directory) {
  if (directory.Handle == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(directory.Handle));
  directory.Handle = -1;
  directory.Resolved.clear();
}

std::string NameIn(const HeldDirectory& directory, const std::string& name) {
  return directory.Resolved + '\\' + name;
}

// Asking for attributes alone does not conflict with another handle's sharing mode, so a file
// opened for one run alone can still be looked at. When the open fails, Kind is Missing whatever
// the cause; error tells an absent entry from a refused one.
EntryStatus StatusIn(const HeldDirectory& directory, const std::string& name, bool followLinks, int& error) {
  HANDLE handle = OpenEntry(NameIn(directory, name), FILE_READ_ATTRIBUTES, followLinks);
  if (handle == INVALID_HANDLE_VALUE) {
    error = ErrorNumber(GetLastError());
    return EntryStatus{};
  }
  const EntryStatus status = StatusOfHandle(handle);
  CloseHandle(handle);
  return status;
}

// There is no sticky bit to ask about here; a refusal shows as the error of the rename or removal
// itself.
bool MayReplaceOthersFiles(const HeldDirectory&) { return true; }

std::FILE* CreateNewFileIn(const HeldDirectory& directory, const std::string& name, FileIdentity& identity,
                           int& error) {
  // CREATE_NEW fails on anything at the name; a reparse point there is not
  // followed.
  HANDLE handle = CreateFileA(NameIn(directory, name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = ErrorNumber(GetLastError());
    return nullptr;
  }
  identity = StatusOfHandle(handle).Identity;
  return StreamOfHandle(handle, _O_WRONLY, "wb", error);
}

std::FILE* OpenForReadingIn(const HeldDirectory& directory, const std::string& name, bool followLinks,
                            EntryStatus& status, int& error) {
  HANDLE handle = OpenEntry(NameIn(directory, name), GENERIC_READ, followLinks);
  if (handle == INVALID_HANDLE_VALUE) {
    error = ErrorNumber(GetLastError());
    return nullptr;
  }
  // Taken from the open handle rather than by a second look at the name, so it describes the file
  // that will be read even if the name is replaced meanwhile. A link opened as itself shows as
  // Kind Link.
  status = StatusOfHandle(handle);
  if (status.Kind == EntryKind::Directory) {
    // As the C library's fopen says of a directory here.
    CloseHandle(handle);
    error = EACCES;
    return nullptr;
  }
  return StreamOfHandle(handle, _O_RDONLY, "rb", error);
}

int RenameIn(const HeldDirectory& directory, const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the call fails when the target exists, whereas renameat
  // replaces it unasked.
  if (MoveFileExA(NameIn(directory, from).c_str(), NameIn(directory, to).c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  return ErrorNumber(GetLastError());
}

int RemoveIn(const HeldDirectory& directory, const std::string& name) {
  if (DeleteFileA(NameIn(directory, name).c_str())) return 0;
  return ErrorNumber(GetLastError());
}

// Nothing is changed here: the file keeps the access rights it was created with.
void KeepForUserAlone(std::FILE*) {}

bool IdentityOf(std::FILE* file, FileIdentity& identity) {
  // The handle is borrowed from the stream, which still owns it, so it must not be closed here.
  const std::intptr_t handle = _get_osfhandle(_fileno(file));
  if (handle == -1) return false;
  const EntryStatus status = StatusOfHandle(reinterpret_cast<HANDLE>(handle));
  if (status.Kind == EntryKind::Other) return false;
  identity = status.Identity;
  return true;
}

bool ListDirectory(const HeldDirectory& directory, std::vector<std::string>& names) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(NameIn(directory, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    // The search's opening call has already delivered an entry, so it is stored before the next is
    // asked for. The names are appended and may include "." and "..", which callers have to pass
    // over.
    names.emplace_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return true;
}

#else

namespace {

EntryStatus StatusOf(const struct stat& system) {
  EntryStatus status;
  status.Kind = S_ISREG(system.st_mode)   ? EntryKind::Regular
                : S_ISDIR(system.st_mode) ? EntryKind::Directory
                : S_ISLNK(system.st_mode) ? EntryKind::Link
                                          : EntryKind::Other;
  status.Size = static_cast<std::uint64_t>(system.st_size);
  status.Identity.Device = static_cast<std::uint64_t>(system.st_dev);
  status.Identity.Number = static_cast<std::uint64_t>(system.st_ino);
  status.Identity.Size = status.Size;
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005. The cast comes before
  // the multiplication, which could overflow a 32-bit time_t.
  status.Identity.Changed = static_cast<std::int64_t>(system.st_mtim.tv_sec) * 1'000'000'000 + system.st_mtim.tv_nsec;
  status.Times.Written = status.Identity.Changed;
  status.Times.StatusChanged =
      static_cast<std::int64_t>(system.st_ctim.tv_sec) * 1'000'000'000 + system.st_ctim.tv_nsec;
  // The effective user is compared because the system checks that one when a file is removed or
  // replaced.
  status.OwnedByUser = system.st_uid == geteuid();
  status.OwnedByRoot = system.st_uid == 0;
  return status;
}

int Descriptor(const HeldDirectory& directory) { return static_cast<int>(directory.Handle); }

}  // namespace

int HoldDirectory(const char* path, HeldDirectory& directory) {
  ReleaseDirectory(directory);
  // Opened to be searched, not read: a directory that may be written but not
  // listed (mode 0300) is held all the same.
#if defined(O_PATH)
  constexpr int Flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
  constexpr int Flags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
  // With neither flag the directory is opened for reading, so for an ordinary user one of mode
  // 0300 fails here with EACCES.
  constexpr int Flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  // O_DIRECTORY makes the open itself fail with ENOTDIR on anything else, so no check of the kind
  // follows as on Windows.
  const int handle = open(path, Flags);
  if (handle < 0) return errno;
  directory.Handle = handle;
  return 0;
}

// A CaseLock points to this record, and the lock code keeps the descriptor's number to remove its
// file by. Let the lock go before releasing the directory, or that number may be closed or stand
// for another file.
void ReleaseDirectory(HeldDirectory& directory) {
  if (directory.Handle == -1) return;
  close(Descriptor(directory));
  directory.Handle = -1;
}

std::string NameIn(const HeldDirectory&, const std::string& name) { return name; }

EntryStatus StatusIn(const HeldDirectory& directory, const std::string& name, bool followLinks, int& error) {
  struct stat system;
  // A link whose target is gone gives Missing with ENOENT when followed, and Kind Link when not.
  if (fstatat(Descriptor(directory), name.c_str(), &system, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
    return EntryStatus{};
  }
  return StatusOf(system);
}

// In a directory of mode 1777 owned by root, user 1000 gets false; with mode 0775 the answer is
// true. If the mode cannot be read the answer is true as well, and a later removal reports its own
// error.
bool MayReplaceOthersFiles(const HeldDirectory& directory) {
  struct stat system;
  if (fstat(Descriptor(directory), &system) != 0) return true;
  return (system.st_mode & S_ISVTX) == 0 || geteuid() == 0 || system.st_uid == geteuid();
}

std::FILE* CreateNewFileIn(const HeldDirectory& directory, const std::string& name, FileIdentity& identity,
                           int& error) {
  // The umask takes its bits from 0666: with 022 the file gets 0644.
  const int number =
      openat(Descriptor(directory), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (number < 0) {
    error = errno;
    return nullptr;
  }
  struct stat system;
  // The file is still empty, so this identity has Size 0 and no longer matches once data is
  // written. If fstat fails, the caller's identity is left as it was.
  if (fstat(number, &system) == 0) identity = StatusOf(system).Identity;
  std::FILE* file = fdopen(number, "wb");
  if (file == nullptr) {
    error = errno;
    close(number);
    // O_EXCL means that this call made the file, so it is not left behind empty. The error is
    // saved first because close and unlinkat may change errno.
    unlinkat(Descriptor(directory), name.c_str(), 0);
  }
  return file;
}

std::FILE* OpenForReadingIn(const HeldDirectory& directory, const std::string& name, bool followLinks,
                            EntryStatus& status, int& error) {
  // O_NOCTTY keeps a terminal at the name from becoming the process's controlling terminal.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  const int number = openat(Descriptor(directory), name.c_str(), flags);
  if (number < 0) {
    error = errno;
    return nullptr;
  }
  struct stat system;
  if (fstat(number, &system) != 0) {
    error = errno;
    close(number);
    return nullptr;
  }
  status = StatusOf(system);
  // A directory opens for reading without complaint and would fail only at the first read, so it
  // is refused here.
  if (status.Kind == EntryKind::Directory) {
    close(number);
    error = EISDIR;
    return nullptr;
  }
  // Reads of a regular file never block; the flag only kept the open itself
  // from waiting on a FIFO.
  fcntl(number, F_SETFL, fcntl(number, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(number, "rb");
  if (file == nullptr) {
    error = errno;
    close(number);
  }
  return file;
}

int RenameIn(const HeldDirectory& directory, const std::string& from, const std::string& to) {
  // The replacement is a single step: whoever opens the target name meanwhile gets the old file or
  // the new one, not a gap.
  return renameat(Descriptor(directory), from.c_str(), Descriptor(directory), to.c_str()) == 0 ? 0 : errno;
}

int RemoveIn(const HeldDirectory& directory, const std::string& name) {
  // A link is removed itself, not its target; with flags 0 a directory is not removed.
  return unlinkat(Descriptor(directory), name.c_str(), 0) == 0 ? 0 : errno;
}

// Works on the open file, so it must be called before the stream is closed.
void KeepForUserAlone(std::FILE* file) { fchmod(fileno(file), S_IRUSR | S_IWUSR); }

// fstat sees only what has been flushed: with 100 bytes still in the buffer of a new file, Size
// would be 0 and the identity would not match the finished file.
bool IdentityOf(std::FILE* file, FileIdentity& identity) {
  struct stat system;
  if (fstat(fileno(file), &system) != 0) return false;
  identity = StatusOf(system).Identity;
  return true;
}

bool ListDirectory(const HeldDirectory& directory, std::vector<std::string>& names) {
  // The held descriptor may not allow reading, so the directory is opened anew through it.
  // fdopendir takes over this second descriptor and closedir closes it, while the held one stays
  // open.
  const int number = openat(Descriptor(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (number < 0) return false;
  DIR* listing = fdopendir(number);
  if (listing == nullptr) {
    close(number);
    return false;
  }
  while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
  closedir(listing);
  return true;
}

#endif
