#include "program_runner.h"

#ifdef _WIN32
#include "system/windows_api.h"
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "child_process.h"
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "scratch_directory.h"

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// What a text-mode reader makes of a console stream: on Windows every line
// break was written as CRLF.
std::string AsText(std::string bytes) {
#ifdef _WIN32
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  return text;
#else
  return bytes;
#endif
}

#ifdef _WIN32

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// The program's path as the first word of its command line, quoted, so that
// it splits back into the same argument.
std::string CommandLineOf(const char* program) { return std::string("\"") + program + "\""; }

HANDLE OpenForChild(const std::string& path, bool forWriting) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(path.c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                     forWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The system's code for the last failed start, kept for the test's message.
DWORD lastStartError = 0;

// Starts the program with the three handles as its standard streams; returns
// its process handle, or null. Under Wine a start now and then fails while the
// other test process is starting one too, so a refused start is tried again a
// few times before the test gives up.
HANDLE StartWithHandles(const char* program, HANDLE in, HANDLE out, HANDLE err, DWORD flags = 0) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) Sleep(200 * attempt);
    PROCESS_INFORMATION started{};
    std::string commandLine = CommandLineOf(program);
    if (CreateProcessA(program, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                       &started)) {
      CloseHandle(started.hThread);
      return started.hProcess;
    }
    lastStartError = GetLastError();
  }
  return nullptr;
}

int WaitForStatus(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<int>(code);
}

#endif

}  // namespace

int RunCommand(const std::string& command) {
  int status = std::system(command.c_str());
#ifdef _WIN32
  return status;
#else
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

ProgramResult RunProgram(const std::string& input, const char* program) {
#ifdef _WIN32
  const std::string scratch = MakeTemporaryDirectory();
  const std::string inPath = scratch + "/stdin", outPath = scratch + "/stdout",
                    errPath = scratch + "/stderr";
  WriteTextFile(inPath, input);
  ProgramResult result;
  HANDLE in = OpenForChild(inPath, false), out = OpenForChild(outPath, true), err = OpenForChild(errPath, true);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot open the standard streams of " + std::string(program));
  HANDLE process = StartWithHandles(program, in, out, err);
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (process == nullptr)
    throw std::runtime_error("cannot start " + std::string(program) + " (error " +
                             std::to_string(lastStartError) + ")");
  result.Status = WaitForStatus(process);
  result.Out = AsText(ReadWholeFile(outPath));
  result.Err = AsText(ReadWholeFile(errPath));
  RemoveTree(scratch);
  return result;
#else
  ChildOptions options;
  options.Program = program;
  options.Input = input;
  return RunChild(options);
#endif
}

bool StartProgram(ProgramSession& session, const char* program) {
#ifdef _WIN32
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE childIn = nullptr, toChild = nullptr, fromChild = nullptr, childOut = nullptr;
  if (!CreatePipe(&childIn, &toChild, &inherited, 0)) return false;
  if (!CreatePipe(&fromChild, &childOut, &inherited, 0)) return false;
  // Our ends stay ours: a child holding them would keep the pipes open.
  SetHandleInformation(toChild, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(fromChild, HANDLE_FLAG_INHERIT, 0);
  HANDLE process =
      StartWithHandles(program, childIn, childOut, GetStdHandle(STD_ERROR_HANDLE), CREATE_NEW_PROCESS_GROUP);
  CloseHandle(childIn);
  CloseHandle(childOut);
  session.Process = reinterpret_cast<std::intptr_t>(process);
  session.Input = reinterpret_cast<std::intptr_t>(toChild);
  session.Output = reinterpret_cast<std::intptr_t>(fromChild);
  return process != nullptr;
#else
  // Our ends stay ours: a child holding them would keep the pipes open.
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return false;
  ChildOptions options;
  options.Program = program;
  options.InputDescriptor = toChild[0];
  options.OutputDescriptor = fromChild[1];
  options.KeepError = true;
  const Child child = StartChild(options);
  close(toChild[0]);
  close(fromChild[1]);
  session.Process = child.Pid;
  session.Input = toChild[1];
  session.Output = fromChild[0];
  return true;
#endif
}

bool SendInput(ProgramSession& session, const std::string& text) {
#ifdef _WIN32
  DWORD written = 0;
  return WriteFile(AsHandle(session.Input), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
#else
  return write(static_cast<int>(session.Input), text.data(), text.size()) == static_cast<ssize_t>(text.size());
#endif
}

std::string ReadOutputUntil(ProgramSession& session, const std::string& text) {
  std::string bytes;
  char chunk[4096];
  while (AsText(bytes).find(text) == std::string::npos) {
#ifdef _WIN32
    DWORD got = 0;
    if (!ReadFile(AsHandle(session.Output), chunk, sizeof chunk, &got, nullptr) || got == 0) break;
#else
    ssize_t got = read(static_cast<int>(session.Output), chunk, sizeof chunk);
    if (got <= 0) break;
#endif
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return AsText(bytes);
}

bool HasExited(const ProgramSession& session) {
#ifdef _WIN32
  return WaitForSingleObject(AsHandle(session.Process), 0) != WAIT_TIMEOUT;
#else
  siginfo_t info{};
  // WNOWAIT leaves the exit status for FinishProgram.
  waitid(P_PID, static_cast<id_t>(session.Process), &info, WEXITED | WNOHANG | WNOWAIT);
  return info.si_pid != 0;
#endif
}

bool InterruptProgram(ProgramSession& session) {
#ifdef _WIN32
  return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetProcessId(AsHandle(session.Process))) != 0;
#else
  return kill(static_cast<pid_t>(session.Process), SIGINT) == 0;
#endif
}

int FinishProgram(ProgramSession& session) {
  // Wait before closing its input: the end of input would end a pause by
  // itself and hide a program that waits for more.
#ifdef _WIN32
  const int status = WaitForStatus(AsHandle(session.Process));
  CloseHandle(AsHandle(session.Input));
  CloseHandle(AsHandle(session.Output));
  return status;
#else
  int status = 0;
  waitpid(static_cast<pid_t>(session.Process), &status, 0);
  close(static_cast<int>(session.Input));
  close(static_cast<int>(session.Output));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  // The environment block that CreateProcess hands on.
  SetEnvironmentVariableA(name, value);
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string list;
  for (const auto& name : names) list += name + "\n";
  return list;
}
