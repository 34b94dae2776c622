#include "system/interruption.h"

#include <atomic>
#include <cstring>

#ifdef _WIN32
#include "system/windows_api.h"
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

enum Stage : int {
  Reading,    // no output file exists yet
  Writing,    // temporaries exist
  Renaming,   // the temporaries are being renamed onto their final names
  Complete,   // every file is in place
  Ending,     // a Windows handler is ending the process from the reading stage
};

// Both are touched by signal handlers and, on Windows, by the system's
// handler thread: lock-free atomics serve both.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> stage{Reading};
// The first interruption noted: the signal number, or the console event + 1;
// 0 while there is none.
std::atomic<int> noted{0};
// The line of an interruption in the reading stage.
std::atomic<const char*> readingLine{InterruptedMessage};
static_assert(std::atomic<const char*>::is_always_lock_free);
std::atomic<int (*)()> immediateCleanUp{nullptr};
// The line naming what the clean-up could not remove, in two parts around
// the system's reason.
std::atomic<const char*> leftLine{""};
std::atomic<const char*> leftThen{""};

void Note(int interruption) {
  int none = 0;
  noted.compare_exchange_strong(none, interruption);
}

#ifdef _WIN32

void WriteInterruptedLine() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  // The console streams of the run are text streams: their line break is CRLF.
  const char* line = readingLine.load();
  WriteFile(out, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  WriteFile(out, "\r\n", 2, &written, nullptr);
}

[[noreturn]] void WaitForTheEnd() {
  for (;;) Sleep(INFINITE);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // Noted first, then the stage read: the run stores its stage first, then
  // reads what was noted, so one of the two always sees the other.
  Note(static_cast<int>(event) + 1);
  int current = Reading;
  if (stage.compare_exchange_strong(current, Ending)) {
    // Nothing to clean up: end at once, without the C library's exit
    // handlers, which could wait for a lock that the run's thread holds.
    WriteInterruptedLine();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1));
  }
  if (current == Complete) return FALSE;  // the system's handler ends the program
  // The run removes or renames its temporaries and then ends the process
  // itself. This thread must not return before: after a close event the
  // system ends the process as soon as its handler returns.
  WaitForTheEnd();
}

#else

// A closed pipe on standard output (a reader that quit) ends the run like
// SIGTERM: the run's temporaries go, and the directory stays as it was.
constexpr int CaughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int CaughtCount = sizeof CaughtSignals / sizeof CaughtSignals[0];
struct sigaction previousActions[CaughtCount];
bool replaced[CaughtCount] = {};

void WriteOut(const char* text) {
  if (write(STDOUT_FILENO, text, std::strlen(text)) < 0) {
    // Nobody reads the lines: the status says what happened.
  }
}

// The system's reason for error, where it can be had in a signal handler.
const char* ReasonInHandler(int error) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  return strerrordesc_np(error);
#else
  (void)error;
  return nullptr;
#endif
}

extern "C" void OnSignal(int signal) {
  if (stage.load() == Reading) {
    // No output file yet, only the lock's. Only async-signal-safe calls here.
    int left = 0;
    if (int (*cleanUp)() = immediateCleanUp.load()) left = cleanUp();
    WriteOut(readingLine.load());
    WriteOut("\n");
    if (left != 0) {
      WriteOut(leftLine.load());
      if (const char* reason = ReasonInHandler(left)) {
        WriteOut(" (");
        WriteOut(reason);
        WriteOut(")");
      }
      WriteOut("; ");
      WriteOut(leftThen.load());
      WriteOut(".\n");
    }
    _exit(-1);
  }
  Note(signal);
}

[[noreturn]] void WaitForTheEnd() {
  for (;;) pause();
}

#endif

}  // namespace

void CatchInterruptions() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // One handler at a time: a second signal waits until the first is handled.
  sigemptyset(&action.sa_mask);
  for (int signal : CaughtSignals) sigaddset(&action.sa_mask, signal);
  // Reads and writes in progress go on after a noted interruption.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < CaughtCount; ++i) {
    if (sigaction(CaughtSignals[i], nullptr, &previousActions[i]) != 0) continue;
    // A closed pipe is caught even where its signal was ignored, as some
    // launchers leave it: the writes would fail unseen and the run would
    // report success to nobody.
    if (previousActions[i].sa_handler == SIG_IGN && CaughtSignals[i] != SIGPIPE) continue;
    replaced[i] = sigaction(CaughtSignals[i], &action, nullptr) == 0;
  }
#endif
}

void CleanUpOnImmediateEnd(int (*cleanUp)(), const char* left, const char* then) {
  leftLine.store(left);
  leftThen.store(then);
  immediateCleanUp.store(cleanUp);
}

void CompletingCutShortRun(bool completing) {
  readingLine.store(completing ? InterruptedCompletionMessage : InterruptedMessage);
}

void DeferInterruptions() {
  int current = stage.load();
  while (current != Ending && !stage.compare_exchange_weak(current, Writing)) {
  }
  // A Windows handler took the reading stage first and is ending the process.
  if (current == Ending) WaitForTheEnd();
}

bool Interrupted() { return noted.load(std::memory_order_relaxed) != 0; }

bool HoldInterruptions() {
  stage.store(Renaming);
  return noted.load() != 0;
}

void ReleaseInterruptions() {
  stage.store(Complete);
#ifdef _WIN32
  if (noted.load() != 0) ExitProcess(STATUS_CONTROL_C_EXIT);
#else
  for (int i = 0; i < CaughtCount; ++i) {
    if (replaced[i]) sigaction(CaughtSignals[i], &previousActions[i], nullptr);
    replaced[i] = false;
  }
  if (const int signal = noted.load(); signal != 0) raise(signal);
#endif
}
