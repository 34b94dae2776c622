#include "system/case_lock.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include "system/windows_api.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/output_steps.h"
#endif

#ifdef _WIN32

LockOutcome LockCaseDirectory(const HeldDirectory& directory, CaseLock& lock, std::string& reason) {
  if (directory.Handle == -1) return LockOutcome::Unlockable;
  const std::string name = NameIn(directory, LockFileName);
  // Shared with nobody: a second run's open fails while this handle lives,
  // and the file goes with the handle, however the run ends. A link planted
  // at the name is opened as itself, never followed.
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return LockOutcome::Taken;
    reason = std::strerror(EACCES);
    return LockOutcome::Unlockable;
  }
  lock.Handle = reinterpret_cast<std::intptr_t>(file);
  lock.Directory = &directory;
  return LockOutcome::Locked;
}

void UnlockCaseDirectory(CaseLock& lock) {
  if (lock.Handle == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(lock.Handle));
  lock.Handle = -1;
}

// The system deletes the file when the process ends, however it ends.
void RemoveHeldLockFile() {}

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

}  // namespace

LockOutcome LockCaseDirectory(const HeldDirectory& directory, CaseLock& lock, std::string& reason) {
  const int at = static_cast<int>(directory.Handle);
  if (at < 0) return LockOutcome::Unlockable;
  const mode_t mode = LockFileMode(directory);
  for (int tries = 0; tries < LockTries; ++tries) {
    bool created = true;
    int file = openat(at, LockFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (file < 0 && errno == EEXIST) {
      created = false;
      file = openat(at, LockFileName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (file < 0 && errno == ENOENT) continue;  // removed by the run that held it
    }
    if (file < 0) {
      const int error = errno;
      // Nothing at the name, and none may be made: the run may write nothing here.
      if (created) return LockOutcome::Unlockable;
      reason = error == ELOOP ? "a link" : error == EISDIR ? "a directory" : std::strerror(error);
      return LockOutcome::Foreign;
    }
    if (created) ReachedOutputStep(OutputStep::Created, LockFileName);
    struct stat opened;
    if (fstat(file, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      close(file);
      reason = "not a regular file";
      return LockOutcome::Foreign;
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
      if (error == EAGAIN || error == EACCES) return LockOutcome::Taken;
      // A file system that takes no locks: nobody can hold the file this run
      // made, and the run goes on as before locks.
      if (created) unlinkat(at, LockFileName, 0);
      return LockOutcome::Unlockable;
    }
    // The file locked must still be the one at the name: a run that let its
    // lock go may have removed it just before this run's lock was taken.
    struct stat named;
    if (fstatat(at, LockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      lock.Handle = file;
      lock.Directory = &directory;
      lockedDirectory.store(at);
      return LockOutcome::Locked;
    }
    close(file);
  }
  return LockOutcome::Taken;
}

void UnlockCaseDirectory(CaseLock& lock) {
  if (lock.Handle == -1) return;
  // Removed while still locked: a run waiting on this file finds it gone and
  // makes its own. The file of another user in a sticky directory stays, to
  // be taken over by the next run.
  RemoveHeldLockFile();
  close(static_cast<int>(lock.Handle));
  lock.Handle = -1;
}

void RemoveHeldLockFile() {
  const int directory = lockedDirectory.exchange(-1);
  if (directory != -1) unlinkat(directory, LockFileName, 0);
}

#endif
