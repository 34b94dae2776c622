#include "commit/case_lock.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "output/file_names.h"

#ifdef _WIN32
#include "system/windows_api.h"
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/output_steps.h"
#endif

namespace {

enum class LockState {
  Locked,      // this run holds the directory
  Taken,       // another run holds it
  Foreign,     // something this run may not open and lock stands at the name
  Unlockable,  // no lock can be had here
};

// Why the lock file cannot be taken: what stands at its name ("it is a
// socket, not a lock file") or whose file it is ("it is ann's file, which
// this user may not open for writing"); and, where only that user may remove
// it (another user's file in a sticky directory), her name.
struct LockRefusal {
  std::string Reason;
  std::string OnlyRemover;  // empty when this user may remove it
};

}  // namespace

#ifdef _WIN32

namespace {

LockState TakeLock(const HeldDirectory& directory, CaseLock& lock, LockRefusal& refusal) {
  if (directory.Handle == -1) return LockState::Unlockable;
  const std::string name = NameIn(directory, LockFileName);
  // Shared with nobody: a second run's open fails while this handle lives,
  // and the file goes with the handle, however the run ends. A link planted
  // at the name is opened as itself, never followed.
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return LockState::Taken;
    // A directory at the name can never be this run's lock: say so, as
    // POSIX hosts do, rather than go on without one.
    int statusError = 0;
    if (StatusIn(directory, LockFileName, false, statusError).Kind == EntryKind::Directory) {
      refusal.Reason = "it is a directory, not a lock file";
      return LockState::Foreign;
    }
    return LockState::Unlockable;
  }
  lock.Handle = reinterpret_cast<std::intptr_t>(file);
  lock.Directory = &directory;
  return LockState::Locked;
}

}  // namespace

int UnlockCaseDirectory(CaseLock& lock) {
  if (lock.Handle == -1) return 0;
  CloseHandle(reinterpret_cast<HANDLE>(lock.Handle));
  lock.Handle = -1;
  return 0;
}

// The system deletes the file when the process ends, however it ends.
int RemoveHeldLockFile() { return 0; }

#else

namespace {

// Read and write for the classes of users that may write the directory, and
// for nobody else: whoever could hold the lock could also change the
// directory's files.
mode_t LockFileMode(const HeldDirectory& directory) {
  struct stat status;
  mode_t mode = S_IRUSR | S_IWUSR;
  if (fstat(static_cast<int>(directory.Handle), &status) != 0) return mode;
  if ((status.st_mode & S_IWGRP) != 0) mode |= S_IRGRP | S_IWGRP;
  if ((status.st_mode & S_IWOTH) != 0) mode |= S_IROTH | S_IWOTH;
  return mode;
}

// A lock for writing, held by the open file itself where the system can (so
// that no other descriptor of the process can drop it), else by the process.
bool LockForWriting(int file) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
  if (fcntl(file, F_OFD_SETLK, &range) == 0) return true;
  if (errno != EINVAL) return false;
#endif
  return fcntl(file, F_SETLK, &range) == 0;
}

// The held directory's descriptor while the lock is held, for
// RemoveHeldLockFile; -1 otherwise.
std::atomic<int> lockedDirectory{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// How often the run opens the lock file again when the file it locked was
// removed or replaced meanwhile by a run that let its lock go.
constexpr int LockTries = 16;

// The reason for something other than a regular file at the lock's name.
std::string NotALockFile(mode_t mode) {
  const char* what = S_ISLNK(mode)                     ? "a link"
                     : S_ISDIR(mode)                   ? "a directory"
                     : S_ISFIFO(mode)                  ? "a FIFO"
                     : S_ISSOCK(mode)                  ? "a socket"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                       : "not a regular file";
  return std::string("it is ") + what + ", not a lock file";
}

// The name of the user uid, or "user UID" where the system knows none.
std::string UserName(uid_t uid) {
  passwd entry;
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return "user " + std::to_string(uid);
}

// Why the regular file at the lock's name could not be opened (error): the
// system's reason, or, for a file of another user that this one may not
// open, whose it is, and whether only she may remove it.
LockRefusal RefusalOfUnopened(const HeldDirectory& directory, int error) {
  LockRefusal refusal;
  struct stat named;
  const int at = static_cast<int>(directory.Handle);
  if ((error == EACCES || error == EPERM) && fstatat(at, LockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_uid != geteuid()) {
    const std::string owner = UserName(named.st_uid);
    refusal.Reason = "it is " + owner + "'s file, which this user may not open for writing";
    if (!MayReplaceOthersFiles(directory)) refusal.OnlyRemover = owner;
    return refusal;
  }
  refusal.Reason = error == ELOOP    ? NotALockFile(S_IFLNK)
                   : error == EISDIR ? NotALockFile(S_IFDIR)
                                     : std::strerror(error);
  return refusal;
}

LockState TakeLock(const HeldDirectory& directory, CaseLock& lock, LockRefusal& refusal) {
  const int at = static_cast<int>(directory.Handle);
  if (at < 0) return LockState::Unlockable;
  const mode_t mode = LockFileMode(directory);
  for (int tries = 0; tries < LockTries; ++tries) {
    bool created = true;
    int file = openat(at, LockFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (file < 0 && errno == EEXIST) {
      created = false;
      // Only a regular file is opened: opening a FIFO, a socket or a device
      // says nothing of what it is, and may act on it.
      struct stat named;
      if (fstatat(at, LockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(named.st_mode)) {
        refusal.Reason = NotALockFile(named.st_mode);
        return LockState::Foreign;
      }
      file = openat(at, LockFileName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (file < 0 && errno == ENOENT) continue;  // removed by the run that held it
    }
    if (file < 0) {
      const int error = errno;
      // Nothing at the name, and none may be made: the run may write nothing here.
      if (created) return LockState::Unlockable;
      refusal = RefusalOfUnopened(directory, error);
      return LockState::Foreign;
    }
    if (created) ReachedOutputStep(OutputStep::Created, LockFileName);
    struct stat opened;
    const bool known = fstat(file, &opened) == 0;
    if (!known || !S_ISREG(opened.st_mode)) {
      refusal.Reason = known ? NotALockFile(opened.st_mode) : std::strerror(errno);
      close(file);
      return LockState::Foreign;
    }
    // The mode asked for, whatever the umask; the directory's group, so that
    // its group may take the lock too.
    if (created) {
      fchmod(file, mode);
      struct stat place;
      if ((mode & S_IWGRP) != 0 && fstat(at, &place) == 0 && place.st_gid != opened.st_gid) {
        if (fchown(file, static_cast<uid_t>(-1), place.st_gid) != 0) {
          // Not a member of that group: the file stays the user's group's.
        }
      }
    }
    if (!LockForWriting(file)) {
      const int error = errno;
      close(file);
      // The file this run made may be another run's lock by now: that run
      // opened it between this run's creation and its lock, so it stays.
      if (error == EAGAIN || error == EACCES) return LockState::Taken;
      // A file system that takes no locks: nobody can hold the file this run
      // made, and the run goes on as before locks.
      if (created) unlinkat(at, LockFileName, 0);
      return LockState::Unlockable;
    }
    // The file locked must still be the one at the name: a run that let its
    // lock go may have removed it just before this run's lock was taken.
    struct stat named;
    if (fstatat(at, LockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      lock.Handle = file;
      lock.Directory = &directory;
      lockedDirectory.store(at);
      return LockState::Locked;
    }
    close(file);
  }
  return LockState::Taken;
}

}  // namespace

int UnlockCaseDirectory(CaseLock& lock) {
  if (lock.Handle == -1) return 0;
  // Removed while still locked: a run waiting on this file finds it gone and
  // makes its own. The file of another user in a sticky directory stays, to
  // be taken over by the next run.
  int error = RemoveHeldLockFile();
  if (error == EPERM && !MayReplaceOthersFiles(*lock.Directory)) {
    struct stat opened;
    if (fstat(static_cast<int>(lock.Handle), &opened) == 0 && opened.st_uid != geteuid()) error = 0;
  }
  close(static_cast<int>(lock.Handle));
  lock.Handle = -1;
  return error;
}

int RemoveHeldLockFile() {
  const int directory = lockedDirectory.exchange(-1);
  if (directory == -1 || unlinkat(directory, LockFileName, 0) == 0) return 0;
  // Gone already: removed by another hand, nothing is left behind.
  return errno == ENOENT ? 0 : errno;
}

#endif

LockOutcome LockCaseDirectory(const HeldDirectory& held, const char* directory, CaseLock& lock) {
  LockRefusal refusal;
  switch (TakeLock(held, lock, refusal)) {
    case LockState::Locked:
    case LockState::Unlockable:
      return {};
    case LockState::Taken:
      return {LockFault::Taken, Format("Another conversion is writing \"%s\" now; run this one again when it has ended.",
                                       directory)};
    case LockState::Foreign:
      break;
  }
  const std::string remove = refusal.OnlyRemover.empty() ? "remove it" : "ask " + refusal.OnlyRemover + " to remove it";
  return {LockFault::Foreign, Format("Unable to lock \"%s\": %s; if no conversion is writing \"%s\" now, %s, then run again.",
                                     NameInDirectory(directory, LockFileName).c_str(), refusal.Reason.c_str(),
                                     directory, remove.c_str())};
}
