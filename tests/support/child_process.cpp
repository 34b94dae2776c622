/*
 * Runs a program in a forked child whose streams, limits, user and environment are set before
 * exec. StartChild returns in the parent with the process id and any scratch directory; in the
 * child it never returns, and a failed setup step exits with SetupFailed. WaitUntilStopped may
 * come next, and FinishChild collects the status, reads the captured files and removes the
 * directory. Ended keeps a child from being waited for twice.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "scratch_directory.h"

Child StartChild(const ChildOptions& options) {
  uid_t uid = 65534;
  gid_t gid = 65534;
  if (const passwd* nobody = getpwnam("nobody")) {
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  Child child;
  // A scratch directory only for the streams that go through files.
  if (options.InputDescriptor < 0 || options.OutputDescriptor < 0 || !options.KeepError)
    child.Scratch = MakeTemporaryDirectory();
  const std::string inPath = child.Scratch + "/stdin", outPath = child.Scratch + "/stdout",
                    errPath = child.Scratch + "/stderr";
  if (options.InputDescriptor < 0) WriteTextFile(inPath, options.Input);
  // Unflushed output would be copied into the child and could be written twice.
  std::fflush(nullptr);
  child.Pid = fork();
  if (child.Pid < 0) throw std::runtime_error("fork failed");
  if (child.Pid != 0) return child;

  if (options.InputDescriptor >= 0) {
    // The duplicate does not inherit close-on-exec, so it survives execl while the pipe's original
    // end closes.
    if (dup2(options.InputDescriptor, STDIN_FILENO) < 0) _exit(SetupFailed);
  } else if (!std::freopen(inPath.c_str(), "rb", stdin)) {
    _exit(SetupFailed);
  }
  if (!options.KeepError && !std::freopen(errPath.c_str(), "wb", stderr)) _exit(SetupFailed);
  if (options.OutputDescriptor >= 0) {
    if (dup2(options.OutputDescriptor, STDOUT_FILENO) < 0) _exit(SetupFailed);
  } else if (!std::freopen(outPath.c_str(), "wb", stdout)) {
    _exit(SetupFailed);
  }
  rlimit size{options.FileSizeLimit, options.FileSizeLimit};
  rlimit space{options.AddressSpaceLimit, options.AddressSpaceLimit};
  if (options.FileSizeLimit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(SetupFailed);
  if (options.AddressSpaceLimit != RLIM_INFINITY && setrlimit(RLIMIT_AS, &space) != 0) _exit(SetupFailed);
  // Groups go first, since setuid gives up the right to change them. The scratch files are already
  // open, as the new user could not enter that directory.
  if (options.AsNobody && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(SetupFailed);
  for (const std::string& variable : options.Environment) {
    // putenv keeps the pointer, so the strings must live until execl.
    if (putenv(const_cast<char*>(variable.c_str())) != 0) _exit(SetupFailed);
  }
  for (int number = 0; number < 3; ++number) {
    if (options.ClosedStreams[number]) close(number);
  }
  execl(options.Program.c_str(), options.Program.c_str(), static_cast<char*>(nullptr));
  _exit(SetupFailed);
}

bool WaitUntilStopped(Child& child) {
  int status = 0;
  if (waitpid(child.Pid, &status, WUNTRACED) != child.Pid) return false;
  if (WIFSTOPPED(status)) return true;
  // This wait has reaped the child, so its status is kept for FinishChild.
  child.Status = status;
  child.Ended = true;
  return false;
}

ProgramResult FinishChild(Child& child) {
  if (!child.Ended) {
    // Without WUNTRACED a stop does not end this wait; a stopped child must be continued first.
    waitpid(child.Pid, &child.Status, 0);
    child.Ended = true;
  }
  ProgramResult result;
  if (!child.Scratch.empty()) {
    result.Out = ReadWholeFile(child.Scratch + "/stdout");
    result.Err = ReadWholeFile(child.Scratch + "/stderr");
    RemoveTree(child.Scratch);
  }
  result.Status = WIFEXITED(child.Status) ? WEXITSTATUS(child.Status) : -1;
  return result;
}

ProgramResult RunChild(const ChildOptions& options) {
  Child child = StartChild(options);
  return FinishChild(child);
}
