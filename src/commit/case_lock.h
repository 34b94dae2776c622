// One writer per case directory. A run takes the lock before it reads the
// case and keeps it until its files are in place; a second run that finds it
// taken is refused before it creates anything.
//
// The lock is the file LockFileName in the held directory, locked for
// writing: a lock that needs write access to its file, which is created
// readable and writable only by the classes of users that may write the
// directory, so that a user who can merely read the directory can neither
// hold it nor make a conversion there fail. The lock lives as long as the
// run's open handle, so a killed run never leaves a stale lock, only, on
// POSIX hosts, the empty file, which the next run takes over. A run removes
// the file while it still holds the lock, and a run that takes the lock
// checks that the file it locked is still the one at the name, so two runs
// never hold locks on two files of that name. On Windows the file is opened
// for this run alone and deleted by the system when the run's handle closes.
#pragma once

#include <cstdint>
#include <string>

#include "commit/held_directory.h"
#include "system/outcome.h"

inline constexpr const char* LockFileName = "fgrid2reh.lock";

struct CaseLock {
  std::intptr_t Handle = -1;                 // the open lock file; -1 when none is held
  const HeldDirectory* Directory = nullptr;  // where the lock file lies
};

// Why the run may not write the directory.
enum class LockFault {
  None,     // this run holds the directory, or no lock can be had here (a
            // directory this user may not write, a file system without
            // locks): nothing the run could write is then protected by one,
            // and the run goes on without (lock.Handle stays -1)
  Taken,    // another run holds it
  Foreign,  // something stands at the lock file's name that this run may
            // not open and lock (another user's file, a link, a FIFO, a
            // socket, a directory)
};
using LockOutcome = Outcome<LockFault>;

// Takes the lock on the held directory without waiting. The messages name
// the directory as typed (directory) and, for Foreign, the lock file, what
// stands there or whose file it is, and who may remove it.
LockOutcome LockCaseDirectory(const HeldDirectory& held, const char* directory, CaseLock& lock);

// Lets the lock go and removes its file; a lock not held is left alone.
// Returns 0, or the system's error number when the file could not be removed.
int UnlockCaseDirectory(CaseLock& lock);

// Removes the lock file of the lock held, if any; safe in a signal handler,
// for an interruption that ends the run at once. Returns what
// UnlockCaseDirectory returns.
int RemoveHeldLockFile();
