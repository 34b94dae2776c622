// How every phase of the run tells how it went, as the case readers first
// did: an outcome with the kind of its fault and the one message that says
// why, and the progress lines it hands to the run as it reaches each part of
// its work. Only the run prints; a phase never does.
#pragma once

#include <functional>
#include <string>

// FaultKind is an enum class whose None says that the phase succeeded.
template <typename FaultKind>
struct Outcome {
  FaultKind Fault = FaultKind::None;
  // The one message that refuses the run: it names the file, and the line
  // or the step, where there is one.
  std::string Message;

  bool Failed() const { return Fault != FaultKind::None; }
};

// Receives each progress line, with its line break, at the moment the phase
// reaches the part of its work that the line announces: the run prints it
// then, so that a line shows when its part starts.
using Progress = std::function<void(const char* line)>;

// printf's formatting into a string of any length.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
