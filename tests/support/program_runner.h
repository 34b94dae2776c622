// Runs the converter as a user would: standard input from a text, standard
// output and standard error captured, the exit status returned.
#pragma once

#include <cstdint>
#include <string>

// The exit status that the system reports for the program's -1: its low byte
// on POSIX, the whole 32-bit exit code on Windows.
#ifdef _WIN32
inline constexpr int FailureExitStatus = -1;
#else
inline constexpr int FailureExitStatus = 255;
#endif

// Appended to a command line whose output nobody reads.
#ifdef _WIN32
inline constexpr const char* DiscardOutput = " > NUL";
#else
inline constexpr const char* DiscardOutput = " > /dev/null";
#endif

struct ProgramResult {
  // What was printed, as text: the CRLF line breaks of Windows' text-mode
  // console streams read as "\n".
  std::string Out;
  std::string Err;
  // The exit status (0..255 on POSIX, the 32-bit exit code on Windows), or
  // -1 on POSIX when the program did not exit normally.
  int Status = -1;
};

ProgramResult RunProgram(const std::string& input, const char* program = FGRID2REH_PROGRAM);

// A program that runs while the test talks to it through pipes: its standard
// input and output are ours, its standard error is the test's own.
struct ProgramSession {
  std::intptr_t Process = -1;  // process id, or process handle on Windows
  std::intptr_t Input = -1;    // our end of its standard input
  std::intptr_t Output = -1;   // our end of its standard output
};

bool StartProgram(ProgramSession& session, const char* program = FGRID2REH_PROGRAM);
bool SendInput(ProgramSession& session, const std::string& text);
// Reads its output until `text` has appeared or the output ends; returns all
// that was read (text-mode line breaks, as RunProgram reports them).
std::string ReadOutputUntil(ProgramSession& session, const std::string& text);
bool HasExited(const ProgramSession& session);
// Interrupts the program as a user's Ctrl-C would: SIGINT on POSIX hosts, a
// Ctrl-Break event on Windows (the program runs in a process group of its
// own, which takes no Ctrl-C events from others). Returns false where the
// system cannot deliver it, as Wine without a console cannot.
bool InterruptProgram(ProgramSession& session);
// Waits for the program, then closes our ends; returns its exit status as
// RunProgram reports it.
int FinishProgram(ProgramSession& session);

// Runs a command line through the shell (cmd on Windows) and returns its exit
// status.
int RunCommand(const std::string& command);

std::string ReadWholeFile(const std::string& path);

// text with every from replaced by to.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// Sets a variable of this process's environment, which the programs it starts
// inherit; a null value removes it.
void SetEnvironment(const char* name, const char* value);

void WriteTextFile(const std::string& path, const std::string& text);

// Names of the files in a directory, sorted.
std::string ListDirectory(const std::string& path);
