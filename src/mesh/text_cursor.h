// A cursor over a case file read in large blocks: white space is skipped in
// the buffer and each number is parsed in place, front to back, in one pass.
//
//   pad | Start       Position                End     Start + Capacity
//       |-- consumed -|-- not yet consumed ----|------- free -------|
//
// A refill moves [Position, End) to the front and reads into the rest. Line
// numbers are needed only for messages, yet every line break must be counted
// for them: the breaks are counted in steps of CountStride bytes just behind
// the cursor, while the bytes are still in the cache, and up to a token only
// when a message is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "mesh/number_syntax.h"

// Small enough that a block stays in the core's own cache while it is parsed,
// and that a small case does not pay for memory it never fills.
inline constexpr std::size_t DefaultBlockSize = std::size_t{256} << 10;

// Bytes kept ahead of a token's start where the file has them, so that every
// ordinary token is whole in the buffer. A longer token still reads right
// through the slow path, which grows the buffer when it must.
inline constexpr std::size_t TokenReserve = 128;

// How far the cursor runs before the line breaks behind it are counted.
inline constexpr std::size_t DefaultCountStride = std::size_t{32} << 10;

// Blank bytes before the buffer's start, which a fast path may read behind a
// token at the start.
inline constexpr std::size_t BufferPad = 16;

struct TextCursor {
  std::FILE* File = nullptr;
  std::unique_ptr<char[]> Buffer;  // BufferPad bytes, Capacity bytes and one sentinel byte
  std::size_t Capacity = 0;
  const char* Position = nullptr;
  const char* End = nullptr;  // *End is always '\0', which is no white space
  // Where the next count of line breaks is due, at most End: a token starting
  // TokenReserve bytes before it takes the slow path, which counts and refills.
  const char* Limit = nullptr;
  std::size_t CountStride = DefaultCountStride;
  const char* Counted = nullptr;  // the line breaks before it are in LinesCounted
  std::uint64_t LinesCounted = 0;
  const char* TokenStart = nullptr;  // where the last read token began
  bool AtEnd = false;  // the file has no more bytes to give
  bool ReadFailed = false;
  char LastByte = '\0';  // the last byte read from the file so far
};

enum class TokenStatus { Number, NotNumber, EndOfFile };

// Where the bytes of the file begin in the buffer, after its pad.
inline char* BufferStart(const TextCursor& cursor) { return cursor.Buffer.get() + BufferPad; }

// Takes file (not its ownership) and reads the first block. blockSize and
// countStride are at least 2 * TokenReserve. Throws std::bad_alloc when the
// buffer cannot be had.
void StartCursor(TextCursor& cursor, std::FILE* file, std::size_t blockSize = DefaultBlockSize,
                 std::size_t countStride = DefaultCountStride);

// The slow path of SkipToToken: counts the line breaks up to Position, refills
// when the block runs short, and sets the next Limit. Returns false when fewer
// than TokenReserve bytes are left in the whole file.
bool MoveLimit(TextCursor& cursor);

// Makes the whole token at Position (its run of non-white-space bytes) lie in
// the buffer with the byte after it, or the end of the file, growing the
// buffer if the token is longer than it; a token stops at its first byte that
// no number holds, since no parse reads past it. Returns whether bytes were
// added.
bool LoadWholeToken(TextCursor& cursor);

// The 1-based line that holds the buffer byte at p.
std::uint64_t LineAt(const TextCursor& cursor, const char* p);

// The line the file ends on: a final line break closes the last line and does
// not start another.
std::uint64_t LastLine(const TextCursor& cursor);

// The token at TokenStart for a message: cut to 40 bytes and "..." when
// longer, bytes outside printable ASCII written as \xNN.
std::string TokenText(const TextCursor& cursor);

// Skips white space and sets TokenStart. Returns false at the end of the file.
inline bool SkipToToken(TextCursor& cursor) {
  const char* p = cursor.Position;
  for (;;) {
    // The sentinel at End stops the loop.
    while (IsSpace(*p)) ++p;
    if (cursor.Limit - p >= static_cast<std::ptrdiff_t>(TokenReserve)) [[likely]]
      break;
    cursor.Position = p;
    if (!MoveLimit(cursor)) {
      p = cursor.Position;
      // Near the end of the file: what white space is left lies in the buffer.
      while (IsSpace(*p)) ++p;
      break;
    }
    p = cursor.Position;
  }
  cursor.Position = p;
  cursor.TokenStart = p;
  return p != cursor.End;
}

// Reads the next token with Parse (ParseInteger or ParseReal). On Number the
// cursor stands after the number; otherwise it stays at the token.
template <typename T, const char* (*Parse)(const char*, const char*, T&)>
inline TokenStatus ReadToken(TextCursor& cursor, T& value) {
  if (!SkipToToken(cursor)) return TokenStatus::EndOfFile;
  const char* next = Parse(cursor.Position, cursor.End, value);
  // A parse that stops on white space saw its whole token. Otherwise the token
  // may run past End: load it whole and parse again.
  if (next == nullptr || !IsSpace(*next)) [[unlikely]] {
    if (LoadWholeToken(cursor)) next = Parse(cursor.Position, cursor.End, value);
    if (next == nullptr) return TokenStatus::NotNumber;
  }
  cursor.Position = next;
  return TokenStatus::Number;
}

inline TokenStatus ReadInteger(TextCursor& cursor, std::int64_t& value) {
  return ReadToken<std::int64_t, ParseInteger>(cursor, value);
}

inline TokenStatus ReadReal(TextCursor& cursor, double& value) {
  return ReadToken<double, ParseReal>(cursor, value);
}
