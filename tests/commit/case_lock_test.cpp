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
  ASSERT_EQ(LockCaseDirectory(held, "typed", first).Fault, LockFault::None);
  ASSERT_NE(first.Handle, -1);
#if defined(_WIN32) || defined(F_OFD_SETLK)
  const LockOutcome taken = LockCaseDirectory(held, "typed", second);
  EXPECT_EQ(taken.Fault, LockFault::Taken);
  EXPECT_EQ(taken.Message, "Another conversion is writing \"typed\" now; run this one again when it has ended.");
  EXPECT_EQ(second.Handle, -1);
#endif
  UnlockCaseDirectory(first);
  ASSERT_EQ(LockCaseDirectory(held, "typed", second).Fault, LockFault::None);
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
  // No lock can be had, and the run goes on without one.
  EXPECT_EQ(LockCaseDirectory(held, "typed", lock).Fault, LockFault::None);
  EXPECT_EQ(lock.Handle, -1);
}

TEST(CaseLock, ADirectoryAtTheLockFilesNameIsRefusedAndNamed) {
  const ScratchDirectory scratch;
  std::filesystem::create_directory(scratch.File(LockFileName));
  HeldDirectory held;
  ASSERT_EQ(HoldDirectory(scratch.Path.c_str(), held), 0);
  CaseLock lock;
  const LockOutcome outcome = LockCaseDirectory(held, "case", lock);
  EXPECT_EQ(outcome.Fault, LockFault::Foreign);
  EXPECT_EQ(outcome.Message, "Unable to lock \"case" + NameSeparator + LockFileName +
                                 "\": it is a directory, not a lock file; if no conversion is writing \"case\" now, "
                                 "remove it, then run again.");
  EXPECT_EQ(lock.Handle, -1);
}

}  // namespace
