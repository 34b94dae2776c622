#include "system/case_lock.h"

#include <string>

#ifdef _WIN32
#include "system/windows_api.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

#ifdef _WIN32

LockOutcome LockCaseDirectory(const char* directory, CaseLock& lock) {
  const std::string name = std::string(directory) + '\\' + LockFileName;
  // Shared with nobody: a second run's open fails while this handle lives,
  // and the file goes with the handle, however the run ends. A link planted
  // at the name is opened as itself, never followed.
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? LockOutcome::Taken
                                                                             : LockOutcome::Unlockable;
  }
  lock.Handle = reinterpret_cast<std::intptr_t>(file);
  return LockOutcome::Locked;
}

void UnlockCaseDirectory(CaseLock& lock) {
  if (lock.Handle == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(lock.Handle));
  lock.Handle = -1;
}

#else

LockOutcome LockCaseDirectory(const char* directory, CaseLock& lock) {
  const int handle = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return LockOutcome::Unlockable;
  if (flock(handle, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(handle);
    // Some network file systems take no lock on a directory: the run goes on
    // as before locks, with its own temporaries still its own.
    return error == EWOULDBLOCK ? LockOutcome::Taken : LockOutcome::Unlockable;
  }
  lock.Handle = handle;
  return LockOutcome::Locked;
}

void UnlockCaseDirectory(CaseLock& lock) {
  if (lock.Handle == -1) return;
  close(static_cast<int>(lock.Handle));
  lock.Handle = -1;
}

#endif
