// What both fuzz targets share: a fuzz input as a case (grid and flow), the
// scratch directory the case is written to, and the checks that every
// refusal must pass. A failed check prints what it saw and aborts, which
// libFuzzer reports as a crash with the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The grid part of an input ends at the first separator; the flow part is
// everything after it (empty when the input has no separator). '|' means
// nothing to either reader, so the grid part stays free to hold any other byte.
inline constexpr char CaseSeparator = '|';

struct FuzzCase {
  std::string_view Grid;
  std::string_view Flow;
};

FuzzCase SplitCase(const std::uint8_t* data, std::size_t size);

// Where a target writes its case: the scratch directory and the two case
// files in it.
struct CaseFiles {
  std::string Directory;
  std::string GridPath;
  std::string FlowPath;
};

// A target's start, once: standard output to /dev/null (the readers and
// writers print progress lines, and a pipe or a terminal would cost more than
// the run) and a fresh scratch directory, on a memory file system where there
// is one, removed with its files when the process exits normally.
CaseFiles StartTarget();

// The flow header's second integer, or 0 when it has none. Its value is
// never checked by the run, so the targets use it as a switch of their own.
std::int64_t SecondFlowHeaderInteger(std::string_view flow);

// Writes both parts of the input as the case files, or aborts.
void WriteCase(const CaseFiles& files, const FuzzCase& input);

// Opens path for reading as the run does, or aborts.
std::FILE* OpenForReading(const std::string& path);

// The readers' progress lines, which no target looks at.
inline void IgnoreProgress(const char*) {}

// A reader's refusal must name the file and a line that the file has, say what
// was expected, and, for a token, quote one that stands on that line. The flow
// reader's mismatch is the one refusal without a file and a line.
void CheckRefusal(const std::string& message, const std::string& path, std::string_view text);

// Prints the message and aborts.
[[noreturn]] void Fail(const std::string& message);

// Fails with the message when condition is false. Messages that must be
// composed are composed only on failure: `if (!condition) Fail(...)`.
inline void Require(bool condition, const char* message) {
  if (!condition) [[unlikely]]
    Fail(message);
}
