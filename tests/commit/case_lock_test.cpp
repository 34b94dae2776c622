// The lock on a case directory: one holder at a time, gone with its handle.
// (Where the system has no locks held by an open file, one process's two
// holders are tested as two runs, in the shared directory tests.)
#include "commit/case_lock.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#endif

#include <filesystem>
#include <string>

#include "scratch_directory.h"

namespace {

TEST(CaseLock, OneHolderAtATimeAndTheLockGoesWithItsHandle) {
  const ScratchDirectory scratch;
  const std::string& dir = scratch.Path;
  HeldDirectory held;
  ASSERT_EQ(HoldDirectory(dir.c_str(), held), 0);
  CaseLock first, second;
  LockRefusal reason;
  ASSERT_EQ(LockCaseDirectory(held, first, reason), LockOutcome::Locked);
#if defined(_WIN32) || defined(F_OFD_SETLK)
  EXPECT_EQ(LockCaseDirectory(held, second, reason), LockOutcome::Taken);
  EXPECT_EQ(second.Handle, -1);
#endif
  UnlockCaseDirectory(first);
  ASSERT_EQ(LockCaseDirectory(held, second, reason), LockOutcome::Locked);
  UnlockCaseDirectory(second);
  ReleaseDirectory(held);
  // Nothing of the lock is left behind for a reader to mistake for output.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(CaseLock, ADirectoryThatDoesNotExistCannotBeHeld) {
  const ScratchDirectory scratch;
  const std::string& dir = scratch.Path;
  HeldDirectory held;
  EXPECT_NE(HoldDirectory((dir + "/missing").c_str(), held), 0);
  CaseLock lock;
  LockRefusal reason;
  EXPECT_EQ(LockCaseDirectory(held, lock, reason), LockOutcome::Unlockable);
  EXPECT_EQ(lock.Handle, -1);
}

}  // namespace
