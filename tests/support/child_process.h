// A program run in a child process that the test sets up first: its standard
// streams, limits, user and environment, or streams it is started without.
// The tests' staged build of the program stops itself at the output step
// named in FGRID2REH_STOP_AT; WaitUntilStopped waits for that, so that the
// test acts at exactly that point of the run. POSIX hosts only.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "program_runner.h"

// The exit status of a child that could not take on its setup.
inline constexpr int SetupFailed = 126;

struct ChildOptions {
  std::string Program = FGRID2REH_PROGRAM;
  std::string Input;                     // standard input, from a file
  std::vector<std::string> Environment;  // "NAME=value", beside the test's own
  rlim_t FileSizeLimit = RLIM_INFINITY;
  rlim_t AddressSpaceLimit = RLIM_INFINITY;
  bool AsNobody = false;  // permission bits bind root only through another user
  // Standard input from, and standard output into, these descriptors (a
  // pipe's ends, say) rather than files.
  int InputDescriptor = -1;
  int OutputDescriptor = -1;
  bool KeepError = false;  // standard error stays the test's own
  // Descriptors 0, 1, 2 that the program is started without.
  bool ClosedStreams[3] = {false, false, false};
};

struct Child {
  pid_t Pid = -1;
  std::string Scratch;  // holds the input and the captured streams
  int Status = -1;      // the raw wait status once it ended
  bool Ended = false;
};

Child StartChild(const ChildOptions& options);

// Waits until the child stops itself; false when it ended instead.
bool WaitUntilStopped(Child& child);

// Waits for the child to end and returns what it printed and its status; a
// child that did not exit normally has status -1.
ProgramResult FinishChild(Child& child);

// StartChild, then FinishChild.
ProgramResult RunChild(const ChildOptions& options);
