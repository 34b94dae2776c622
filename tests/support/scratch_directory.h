// Directories of a test's own under the system's temporary directory: the one
// way every test program makes and removes them.
#pragma once

#include <string>
#include <vector>

// What the writers put between a directory and a file's name: the host's
// separator, the backslash on Windows.
#ifdef _WIN32
inline const std::string NameSeparator = "\\";
#else
inline const std::string NameSeparator = "/";
#endif

// A fresh empty directory, made for this caller alone (mode 0700 on POSIX);
// throws when none can be made.
std::string MakeTemporaryDirectory();
// Removes a directory with everything in it, itself made writable first for a
// test that took its permissions away; quietly does what it can.
void RemoveTree(const std::string& path);

// A fresh directory for one test or fixture, removed with its contents when
// it goes.
struct ScratchDirectory {
  ScratchDirectory() : Path(MakeTemporaryDirectory()) {}
  ~ScratchDirectory() { RemoveTree(Path); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string Path;
  // The name of a file in it, composed as the writers compose output names.
  std::string File(const std::string& name) const { return Path + NameSeparator + name; }
  // Names of the regular files and directories in it, sorted.
  std::vector<std::string> Entries() const;
};
