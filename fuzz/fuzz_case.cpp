/*
 * Turns a fuzz input into a grid file and a flow file in a scratch directory, and tests the
 * message of a reader's refusal against the text it was given. StartTarget has to run first,
 * because WriteCase writes to the paths it composes, and each later case overwrites the same two
 * files. CheckRefusal rebuilds the quotation from the text alone and looks for one equal to the
 * message's. Failed checks end in Fail, which aborts the process.
 */
#include "fuzz_case.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "mesh/number_syntax.h"

// abort skips the atexit handlers, so the scratch directory and the case in it stay behind after a
// failure.
void Fail(const std::string& message) {
  std::fprintf(stderr, "fuzz check failed: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Both parts are views into data, so a case is good only as long as those bytes are. "ab|c|d"
// gives the grid "ab" and the flow "c|d".
FuzzCase SplitCase(const std::uint8_t* data, std::size_t size) {
  std::string_view whole(reinterpret_cast<const char*>(data), size);
  std::size_t cut = whole.find(CaseSeparator);
  if (cut == std::string_view::npos) return {whole, {}};
  return {whole.substr(0, cut), whole.substr(cut + 1)};
}

namespace {

void SilenceStandardOutput() {
  Require(std::freopen("/dev/null", "w", stdout) != nullptr, "standard output cannot go to /dev/null");
}

// Global because an atexit handler takes no arguments.
std::string ScratchDirectory;

void RemoveScratchDirectory() {
  // With an error code remove_all reports a failed removal instead of throwing, and an exception
  // leaving an exit handler would terminate the process.
  std::error_code ignored;
  std::filesystem::remove_all(ScratchDirectory, ignored);
}

std::string MakeScratchDirectory() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                   ? std::filesystem::path("/dev/shm")
                                   : std::filesystem::temp_directory_path();
  std::string pattern = (base / "fgrid2reh-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's in place, so from here on pattern holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) Fail("no scratch directory under " + base.string());
  ScratchDirectory = pattern;
  // Registered once ScratchDirectory is constructed and set, so at exit the handler runs before
  // that string is destroyed.
  std::atexit(RemoveScratchDirectory);
  return pattern;
}

// Writes bytes as the file path, or aborts.
void WriteCaseFile(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("cannot create " + path);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) Fail("cannot write " + path);
  // Buffered bytes may reach the file only here, so a full disk can show up as late as this call.
  if (std::fclose(file) != 0) Fail("cannot close " + path);
}

}  // namespace

CaseFiles StartTarget() {
  SilenceStandardOutput();
  CaseFiles files;
  files.Directory = MakeScratchDirectory();
  files.GridPath = files.Directory + "/city.fgrid";
  files.FlowPath = files.Directory + "/city.fflow";
  return files;
}

void WriteCase(const CaseFiles& files, const FuzzCase& input) {
  WriteCaseFile(files.GridPath, input.Grid);
  WriteCaseFile(files.FlowPath, input.Flow);
}

std::FILE* OpenForReading(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) Fail("cannot open " + path);
  return file;
}

namespace {

// How a refusal quotes the token at p: at most 40 bytes, then "...", bytes
// outside printable ASCII as \xNN.
std::string Quoted(std::string_view text, std::size_t p) {
  std::size_t end = p;
  while (end != text.size() && !IsSpace(text[end])) ++end;
  // The limit counts bytes of the token, not characters of the quotation: 41 bytes give the first
  // 40 and "...", and an escaped byte takes four characters.
  bool cut = end - p > 40;
  if (cut) end = p + 40;
  std::string quoted;
  for (; p != end; ++p) {
    auto c = static_cast<unsigned char>(text[p]);
    if (c >= 0x20 && c <= 0x7E) {
      quoted += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      quoted += escaped;
    }
  }
  if (cut) quoted += "...";
  return quoted;
}

// The line the file ends on: a final line break closes the last line.
std::uint64_t LastLineOf(std::string_view text) {
  // "a\nb" and "a\nb\n" both give 2, and an empty text gives 1.
  std::uint64_t breaks = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return 1 + breaks - (!text.empty() && text.back() == '\n' ? 1 : 0);
}

// [begin, end) of the 1-based line, which must exist.
std::pair<std::size_t, std::size_t> LineBounds(std::string_view text, std::uint64_t line) {
  std::size_t begin = 0;
  // For a missing line find returns npos and the sum wraps to 0, the start of the text, so callers
  // check the range first.
  for (std::uint64_t l = 1; l < line; ++l) begin = text.find('\n', begin) + 1;
  std::size_t end = text.find('\n', begin);
  return {begin, end == std::string_view::npos ? text.size() : end};
}

}  // namespace

std::int64_t SecondFlowHeaderInteger(std::string_view flow) {
  const char* p = flow.data();
  const char* last = flow.data() + flow.size();
  std::int64_t value = 0;
  // The second pass overwrites the first value: "5 7" gives 7, and "5" alone gives 0.
  for (int i = 0; i < 2; ++i) {
    while (p != last && IsSpace(*p)) ++p;
    p = ParseInteger(p, last, value);
    if (p == nullptr) return 0;
  }
  return value;
}

void CheckRefusal(const std::string& message, const std::string& path, std::string_view text) {
  const std::string context = "refusal \"" + message + "\" of " + path;
  if (message == "This fflow file doesn't match the fgrid file!") return;
  for (char c : message) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    if (c < 0x20 || c > 0x7E) Fail(context + ": not one printable line");
  }

  const std::string head = path + ", line ";
  if (!message.starts_with(head)) Fail(context + ": does not name the file and the line");
  std::size_t p = head.size();
  std::uint64_t line = 0;
  while (p < message.size() && message[p] >= '0' && message[p] <= '9') line = line * 10 + (message[p++] - '0');
  // p may equal the message's size here; compare then sees an empty piece and reports a
  // difference.
  if (p == head.size() || message.compare(p, 2, ": ") != 0) Fail(context + ": no line number");
  const std::uint64_t lastLine = LastLineOf(text);
  if (line < 1 || line > lastLine) {
    Fail(context + ": the file has " + std::to_string(lastLine) + " lines");
  }

  std::string_view rest = std::string_view(message).substr(p + 2);
  if (rest.starts_with("the header announces ")) return;
  if (!rest.starts_with("expected ")) Fail(context + ": does not say what was expected");
  if (rest.ends_with(", found end of file")) {
    if (line != lastLine) Fail(context + ": the end of the file is on line " + std::to_string(lastLine));
    return;
  }
  const std::string_view foundMark = ", found \"";
  // The first mark counts, so a token that itself contains this text stays whole.
  std::size_t found = rest.find(foundMark);
  if (found == std::string_view::npos) Fail(context + ": says neither the token nor the end of the file");
  std::string_view quoted = rest.substr(found + foundMark.size());
  const std::string_view noPoints = "\", but the grid has no points";
  if (quoted.ends_with(noPoints)) {
    quoted.remove_suffix(noPoints.size());
  } else {
    if (!quoted.ends_with("\"")) Fail(context + ": the token is not closed");
    quoted.remove_suffix(1);
  }
  // The quoted token starts somewhere on the named line.
  auto [begin, end] = LineBounds(text, line);
  // Each byte is tried, not just those after white space, because a number can end inside a token:
  // in "12x" the quotation may start at x.
  for (std::size_t at = begin; at < end; ++at) {
    auto c = static_cast<unsigned char>(text[at]);
    // A cheap test before Quoted builds a string. An unprintable byte is quoted with a leading
    // backslash, so a backslash admits those too; an empty quotation matches nothing.
    bool firstMatches = !quoted.empty() &&
                        (c == static_cast<unsigned char>(quoted[0]) || (quoted[0] == '\\' && (c < 0x20 || c > 0x7E)));
    if (firstMatches && !IsSpace(text[at]) && Quoted(text, at) == quoted) return;
  }
  Fail(context + ": line " + std::to_string(line) + " holds no such token");
}
