// Fuzz target over both case readers. Each input is a case, the grid before
// the first '|' and the flow after it, written as city.fgrid and city.fflow
// into a scratch directory (the grid reader checks its header against the
// file's size, so the files must be real). Besides the sanitizers' checks:
//   - a refusal names the file and a line that holds what it quotes;
//   - a grid that is read keeps the mesh invariant (every corner below N);
//   - the whole input, read number by number through a cursor of the smallest
//     block size, gives the tokens, values and lines of the same numbers
//     parsed from one string, and every number is the one strtol or strtod
//     reads from that token (hexadecimal reals included), or none where the
//     token begins a longer number than they read;
//   - the fast path, over the same text, reads what the general parsers read.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_case.h"
#include "mesh/case_readers.h"
#include "mesh/number_syntax.h"
#include "mesh/plain_tokens.h"
#include "mesh/text_cursor.h"

namespace {

CaseFiles Files;

// A flow file gets a grid of its own when the fuzzed grid was refused, so
// that the flow reader is fuzzed whatever the grid part holds.
constexpr std::uint32_t LargestStandInGrid = 4096;

void CheckGrid(const Mesh& mesh) {
  std::uint32_t maxSurfaceId = 0;
  for (std::uint32_t i = 0; i < mesh.TriangleCount; ++i) {
    const Triangle& t = mesh.Triangles[i];
    for (std::uint32_t pid : t.Pids) Require(pid < mesh.PointCount, "a triangle corner beyond the points");
    maxSurfaceId = std::max(maxSurfaceId, static_cast<std::uint32_t>(t.SurfaceId));
  }
  Require(maxSurfaceId == mesh.MaxSurfaceId, "MaxSurfaceId is not the largest id taken unsigned");
  for (std::uint32_t i = 0; i < mesh.TetraCount; ++i) {
    for (std::uint32_t pid : mesh.Tetras[i].Pids)
      Require(pid < mesh.PointCount, "a tetrahedron corner beyond the points");
  }
}

// A stand-in grid for the flow: as many points as the flow announces, when
// that is a small number, so that the flow is read past its header.
void StandInGrid(std::string_view flow, Mesh& mesh) {
  mesh = Mesh{};
  std::size_t p = 0;
  while (p < flow.size() && (flow[p] == ' ' || static_cast<unsigned char>(flow[p] - '\t') <= '\r' - '\t')) ++p;
  std::int64_t count = 0;
  if (ParseInteger(flow.data() + p, flow.data() + flow.size(), count) == nullptr || count < 0 ||
      count > LargestStandInGrid)
    count = 0;
  mesh.PointCount = static_cast<std::uint32_t>(count);
  mesh.Vertices = std::make_unique<Vertex[]>(mesh.PointCount);
}

bool IsSpaceByte(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t'; }

// Whether text is the beginning of a number that convert (strtol or strtod)
// reads: some short completion makes it read whole. "1e", "0x", "infin",
// "nan(a" and "-" are; "1x" and "08" are not.
template <typename Convert>
bool BeginsANumber(const std::string& text, Convert convert) {
  for (const char* completion : {"0", ")", "f", "nf", "n", "an", "y", "ty", "ity", "nity"}) {
    const std::string whole = text + completion;
    char* end = nullptr;
    convert(whole.c_str(), &end);
    if (end == whole.c_str() + whole.size()) return true;
  }
  return false;
}

// What a parser must return for token, given the length that the C library
// reads of it: that length, or nothing (0) when scanf would fail, because the
// library reads nothing or because the token goes on past what it reads with
// the beginning of a longer number, C's unfinished input item ("1e+").
template <typename Convert>
std::size_t ScanfLength(const std::string& token, std::size_t libraryLength, Convert convert) {
  if (libraryLength == 0) return 0;
  if (libraryLength < token.size() && BeginsANumber(token.substr(0, libraryLength + 1), convert)) return 0;
  return libraryLength;
}

// strtol with base 0 and strtod on the token at p must read the prefix that
// the parsers read, and the same value: bit for bit for reals, and up to the
// clamp for integers; and the parsers must read nothing where the token
// continues a number that the library stops short of.
void CheckAgainstTheCLibrary(std::string_view text, std::size_t p) {
  std::size_t end = p;
  while (end != text.size() && !IsSpaceByte(text[end])) ++end;
  const std::string token(text.substr(p, end - p));
  const char* first = text.data() + p;
  const char* last = text.data() + text.size();
  auto toLong = [](const char* s, char** e) { return std::strtol(s, e, 0); };
  auto toDouble = [](const char* s, char** e) { return std::strtod(s, e); };

  std::int64_t integer = 0;
  const char* next = ParseInteger(first, last, integer);
  char* libraryEnd = nullptr;
  errno = 0;
  long libraryInteger = std::strtol(token.c_str(), &libraryEnd, 0);
  const bool overflow = errno == ERANGE;
  std::size_t libraryLength = ScanfLength(token, static_cast<std::size_t>(libraryEnd - token.c_str()), toLong);
  if ((next == nullptr ? 0 : static_cast<std::size_t>(next - first)) != libraryLength) {
    Fail("ParseInteger and strtol read different prefixes of \"" + token + "\"");
  }
  if (next != nullptr) {
    const auto clamp = static_cast<std::int64_t>(IntegerClamp);
    std::int64_t expected = overflow || libraryInteger >= clamp || libraryInteger <= -clamp
                                ? (libraryInteger < 0 ? -clamp : clamp)
                                : libraryInteger;
    if (integer != expected) Fail("ParseInteger and strtol read different values from \"" + token + "\"");
  }

  double real = 0;
  next = ParseReal(first, last, real);
  double libraryReal = std::strtod(token.c_str(), &libraryEnd);
  libraryLength = ScanfLength(token, static_cast<std::size_t>(libraryEnd - token.c_str()), toDouble);
  if ((next == nullptr ? 0 : static_cast<std::size_t>(next - first)) != libraryLength) {
    Fail("ParseReal and strtod read different prefixes of \"" + token + "\"");
  }
  if (next != nullptr) {
    if (std::bit_cast<std::uint64_t>(real) != std::bit_cast<std::uint64_t>(libraryReal))
      Fail("ParseReal and strtod read different bits from \"" + token + "\"");
  }
}

// The same reads, alternating integers and reals in an irregular pattern,
// through a cursor of the smallest block size over the file and by the parsers
// over the whole text.
void CheckCursor(std::string_view text) {
  std::FILE* file = OpenForReading(Files.GridPath);
  TextCursor cursor;
  StartCursor(cursor, file, 2 * TokenReserve);
  std::size_t p = 0;
  std::uint64_t line = 1;  // of the byte at p
  for (unsigned step = 0;; ++step) {
    const bool integer = (step * 0x9E3779B9u >> 29) < 3;
    while (p != text.size() && IsSpaceByte(text[p])) line += text[p++] == '\n';
    TokenStatus status;
    std::int64_t integerValue = 0;
    double realValue = 0;
    std::uint64_t bits = 0;
    if (integer) {
      status = ReadInteger(cursor, integerValue);
      bits = static_cast<std::uint64_t>(integerValue);
    } else {
      status = ReadReal(cursor, realValue);
      bits = std::bit_cast<std::uint64_t>(realValue);
    }
    auto where = [&] { return " at byte " + std::to_string(p) + ", read " + std::to_string(step); };
    if (p == text.size()) {
      if (status != TokenStatus::EndOfFile) Fail("the cursor found a token after the end" + where());
      if (LastLine(cursor) != line - (!text.empty() && text.back() == '\n'))
        Fail("the cursor ends on another line" + where());
      break;
    }
    if (status == TokenStatus::EndOfFile) Fail("the cursor ended early" + where());
    // Counting lines costs a pass over the buffer: every 16th read and the last.
    if ((step % 16 == 0 || p + 1 >= text.size()) && LineAt(cursor, cursor.TokenStart) != line) {
      Fail("the cursor is on another line" + where());
    }
    CheckAgainstTheCLibrary(text, p);

    const char* first = text.data() + p;
    const char* next;
    std::uint64_t expectedBits;
    if (integer) {
      std::int64_t value = 0;
      next = ParseInteger(first, text.data() + text.size(), value);
      expectedBits = static_cast<std::uint64_t>(value);
    } else {
      double value = 0;
      next = ParseReal(first, text.data() + text.size(), value);
      expectedBits = std::bit_cast<std::uint64_t>(value);
    }
    if (next == nullptr) {
      if (status != TokenStatus::NotNumber) Fail("the cursor read a number where there is none" + where());
      if (LineAt(cursor, cursor.TokenStart) != line) Fail("the cursor is on another line" + where());
      break;
    }
    if (status != TokenStatus::Number) Fail("the cursor missed a number" + where());
    if (bits != expectedBits) Fail("the cursor read another value" + where());
    p = static_cast<std::size_t>(next - text.data());
  }
  Require(!cursor.ReadFailed, "the cursor failed to read the file");
  std::fclose(file);
}

// The fast path over the same text: runs of reals and of records of four
// point numbers, as the readers take them, each value what the general
// parsers read from the same token, which white space must end; a token that
// the fast path leaves is read by the general path and the runs go on.
void CheckFastPath(std::string_view text) {
  std::FILE* file = OpenForReading(Files.GridPath);
  TextCursor cursor;
  StartCursor(cursor, file, 1024, 512);
  const char* const last = text.data() + text.size();
  std::size_t p = 0;
  // The next token of the text, for comparison: its start at p, its end.
  auto nextToken = [&]() {
    while (p != text.size() && IsSpaceByte(text[p])) ++p;
    std::size_t end = p;
    while (end != text.size() && !IsSpaceByte(text[end])) ++end;
    return end;
  };
  struct Corners {
    std::uint32_t Pids[4];
  };
  for (unsigned run = 0;; ++run) {
    const std::uint32_t wanted = 1 + run % 5;
    std::uint32_t taken;
    if (run % 2 == 0) {
      double values[5];
      taken = ReadPlainReals(cursor, 0, wanted, [&values](std::uint32_t i, double value) { values[i] = value; });
      for (std::uint32_t i = 0; i < taken; ++i) {
        const std::size_t end = nextToken();
        double expected = 0;
        if (ParseReal(text.data() + p, last, expected) != text.data() + end)
          Fail("the fast path read a real that is no whole token at byte " + std::to_string(p));
        if (std::bit_cast<std::uint64_t>(expected) != std::bit_cast<std::uint64_t>(values[i]))
          Fail("the fast path read another real at byte " + std::to_string(p));
        p = end;
      }
    } else {
      Corners records[5];
      taken = ReadPlainCornerRecords<4>(cursor, records, 0, wanted, UINT32_MAX);
      for (std::uint32_t i = 0; i < taken * 4; ++i) {
        const std::size_t end = nextToken();
        std::int64_t expected = 0;
        if (ParseInteger(text.data() + p, last, expected) != text.data() + end || text[p] == '0' || end - p > 10)
          Fail("the fast path read a point number that is no plain token at byte " + std::to_string(p));
        if (static_cast<std::uint64_t>(expected - 1) != records[i / 4].Pids[i % 4])
          Fail("the fast path read another point number at byte " + std::to_string(p));
        p = end;
      }
    }
    if (taken == wanted) continue;
    // One token by the general path.
    double value = 0;
    const TokenStatus status = ReadReal(cursor, value);
    const std::size_t end = nextToken();
    if (p == text.size()) {
      if (status != TokenStatus::EndOfFile) Fail("the cursor found a token after the end");
      break;
    }
    double expected = 0;
    const char* next = ParseReal(text.data() + p, last, expected);
    if ((next == nullptr) != (status != TokenStatus::Number)) Fail("the general path after the fast path differs");
    if (next == nullptr) break;
    if (std::bit_cast<std::uint64_t>(expected) != std::bit_cast<std::uint64_t>(value))
      Fail("the general path after the fast path read another real");
    p = static_cast<std::size_t>(next - text.data());
    (void)end;
  }
  Require(!cursor.ReadFailed, "the cursor failed to read the file");
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Files = StartTarget();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzCase input = SplitCase(data, size);
  WriteCase(Files, input);

  Mesh mesh;
  const ReadOutcome grid = ReadGrid(OpenForReading(Files.GridPath), Files.GridPath.c_str(), mesh, IgnoreProgress);
  if (!grid.Failed()) {
    CheckGrid(mesh);
  } else {
    CheckRefusal(grid.Message, Files.GridPath, input.Grid);
    StandInGrid(input.Flow, mesh);
  }
  const ReadOutcome flow = ReadFlow(OpenForReading(Files.FlowPath), Files.FlowPath.c_str(), mesh, IgnoreProgress);
  if (flow.Failed()) CheckRefusal(flow.Message, Files.FlowPath, input.Flow);

  // The cursor runs over the grid file only: the whole input is in it when
  // it has no separator.
  CheckCursor(input.Grid);
  CheckFastPath(input.Grid);
  return 0;
}
