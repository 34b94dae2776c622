// The lock on a case directory: one holder at a time, gone with its handle.
#include "system/case_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../windows_mkdtemp.h"

namespace {

std::string MakeDirectory() {
  std::string path = (std::filesystem::temp_directory_path() / "fgrid2reh-lock-XXXXXX").string();
  EXPECT_NE(mkdtemp(path.data()), nullptr);
  return path;
}

TEST(CaseLock, OneHolderAtATimeAndTheLockGoesWithItsHandle) {
  const std::string dir = MakeDirectory();
  CaseLock first, second;
  ASSERT_EQ(LockCaseDirectory(dir.c_str(), first), LockOutcome::Locked);
  EXPECT_EQ(LockCaseDirectory(dir.c_str(), second), LockOutcome::Taken);
  EXPECT_EQ(second.Handle, -1);
  UnlockCaseDirectory(first);
  ASSERT_EQ(LockCaseDirectory(dir.c_str(), second), LockOutcome::Locked);
  UnlockCaseDirectory(second);
  // Nothing of the lock is left behind for a reader to mistake for output.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

TEST(CaseLock, ADirectoryThatDoesNotExistCannotBeLockedAndTheRunGoesOn) {
  const std::string dir = MakeDirectory();
  CaseLock lock;
  EXPECT_EQ(LockCaseDirectory((dir + "/missing").c_str(), lock), LockOutcome::Unlockable);
  EXPECT_EQ(lock.Handle, -1);
  std::filesystem::remove_all(dir);
}

}  // namespace
