// One writer per case directory. A run takes the lock before it reads the
// case and keeps it until its files are in place; a second run that finds it
// taken is refused before it creates anything.
//
// The lock lives as long as the run's open handle, so a run that is killed
// never leaves a stale lock: on POSIX hosts it is an flock on the directory
// itself, and no file is made for it; on Windows it is the file LockFileName
// in the directory, opened for this run alone and deleted by the system when
// the run's handle closes.
#pragma once

#include <cstdint>

inline constexpr const char* LockFileName = "fgrid2reh.lock";

struct CaseLock {
  std::intptr_t Handle = -1;  // the open directory or lock file; -1 when none is held
};

enum class LockOutcome {
  Locked,      // this run holds the directory
  Taken,       // another run holds it
  Unlockable,  // no lock can be had here (no such directory, a file system
               // without locks): nothing the run could write is protected
               // by one, and the run goes on as it would without
};

// Takes the lock on the directory without waiting.
LockOutcome LockCaseDirectory(const char* directory, CaseLock& lock);

// Lets the lock go; a lock not held is left alone.
void UnlockCaseDirectory(CaseLock& lock);
