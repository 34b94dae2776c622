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
#include "mesh/plain_reals.h"

// Small enough that a block stays in the core's own cache while it is parsed,
// and that a small case does not pay for memory it never fills.
inline constexpr std::size_t DefaultBlockSize = std::size_t{256} << 10;

// Bytes kept ahead of a token's start where the file has them, so that every
// ordinary token is whole in the buffer. A longer token still reads right
// through the slow path, which grows the buffer when it must.
inline constexpr std::size_t TokenReserve = 128;

// How far the cursor runs before the line breaks behind it are counted.
inline constexpr std::size_t DefaultCountStride = std::size_t{32} << 10;

// Blank bytes before the buffer's start, which the fast path may read behind
// a token at the start.
inline constexpr std::size_t BufferPad = PlainReadBefore;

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

// Moves the unconsumed bytes to the front and reads more behind them.
void Refill(TextCursor& cursor);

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

// The fast path: tokens found in windows of 64 bytes, each window's white
// space and digits marked by one set of masks, so that finding the next
// token takes a few bit operations instead of a loop over its bytes.
//
//   window  | 4 9 . 0 3 \n - 4 8 . 0 5 \n ...          64 bytes at Start
//   Space   | 0 0 0 0 0 1  0 0 0 0 0 0 1  ...          bits of white space
//   Digits  | 1 1 0 1 1 0  0 1 1 0 1 1 0  ...          bits of digits
//
// A token is a run of bits clear in Space; one that runs to the window's
// end starts a new window. Windows stay clear of the cursor's Limit, where
// the slow path counts the lines behind it and refills.
// The place of the lowest set bit of a mask that has one.
inline int LowestBit(std::uint64_t mask) {
#if defined(__GNUC__)
  return __builtin_ctzll(mask);
#else
  return std::countr_zero(mask);
#endif
}

struct TokenWindow {
  const char* Start;
  TokenMasks Masks;
  std::uint64_t Seen;  // Space with the bits of every byte already read set
};

// Starts a window at p, where the cursor may read it whole.
inline bool OpenWindow(const TextCursor& cursor, const char* p, TokenWindow& window) {
  if (cursor.Limit - p < PlainReadAfter) return false;
  window.Start = p;
  window.Masks = MaskTokens(p);
  window.Seen = window.Masks.Space;
  return true;
}

// Finds the next token: its offset in the window, which may move on, and its
// length. False where no window can be opened before the cursor's Limit;
// at is then where the slow path takes over.
inline bool NextToken(const TextCursor& cursor, TokenWindow& window, int& offset, int& length, const char*& at) {
  for (;;) {
    if (window.Seen == ~std::uint64_t{0}) {
      // Only white space is left in the window.
      at = window.Start + 64;
      if (!OpenWindow(cursor, at, window)) return false;
      continue;
    }
    offset = std::countr_zero(~window.Seen);
    const std::uint64_t after = window.Seen >> offset;
    if (after == 0) [[unlikely]] {
      // The token may run on past the window: start the next one at it,
      // unless it already starts one, and is longer than any plain number.
      at = window.Start + offset;
      if (offset == 0 || !OpenWindow(cursor, at, window)) return false;
      continue;
    }
    length = std::countr_zero(after);
    return true;
  }
}

// Marks the token at offset, of length bytes, as read.
inline void PassToken(TokenWindow& window, int offset, int length) {
  window.Seen |= (std::uint64_t{1} << (offset + length)) - 1;
}

// Reads plain reals into store(i, value) for i from first on while the fast
// path takes them, and returns the i of the first one that it leaves (count
// when it reads them all): a token of another shape, or one near the Limit.
// The cursor stands after the last real read.
template <typename Store>
inline std::uint32_t ReadPlainReals(TextCursor& cursor, std::uint32_t first, std::uint32_t count, Store store) {
  TokenWindow window;
  if (first == count || !OpenWindow(cursor, cursor.Position, window)) return first;
  std::uint32_t i = first;
  const char* at = cursor.Position;
  const char* tokenStart = cursor.TokenStart;
  for (; i < count; ++i) {
    int offset, length;
    if (!NextToken(cursor, window, offset, length, at)) break;
    at = window.Start + offset;
    double value;
    if (!ParsePlainRealToken(at, length, window.Masks.Digits >> offset, value)) break;
    store(i, value);
    PassToken(window, offset, length);
    tokenStart = at;
    at += length;
  }
  cursor.Position = at;
  cursor.TokenStart = tokenStart;
  return i;
}

// One record at p: on success, p moves past it. Writes straight into pids:
// a record that the slow path takes is written again there, whole.
template <int Corners>
inline bool ReadPlainCornerRecord(const char*& p, std::uint32_t pointCount, std::uint32_t* pids) {
  const char* q = p;
  for (int c = 0; c < Corners; ++c) {
    while (IsSpace(*q)) ++q;
    unsigned digit = static_cast<unsigned char>(*q) - '1';
    if (digit > 8) return false;
    const char* const digits = q;
    std::uint64_t value = digit + 1;
    // The sentinel at the buffer's end stops the digits; past ten of them
    // the value may wrap, and the record is refused.
    for (++q; (digit = static_cast<unsigned char>(*q) - '0') <= 9; ++q) value = value * 10 + digit;
    if (q - digits > 10 || !IsSpace(*q) || value - 1 >= pointCount) return false;
    pids[c] = static_cast<std::uint32_t>(value - 1);
  }
  p = q;
  return true;
}

// Reads records of Corners plain point numbers (decimals of one to ten
// digits, the first not 0, from 1 to pointCount, white space after each) into
// the Pids of records, 0-based, from record first on while the fast path
// takes them; returns the first record that it leaves whole to the slow path.
// The cursor stands after the last record read. Point numbers are short and
// their digits are read one byte at a time: a loop whose end the processor
// predicts well is faster here than any wider step.
template <int Corners, typename Record>
inline std::uint32_t ReadPlainCornerRecords(TextCursor& cursor, Record* records, std::uint32_t first,
                                            std::uint32_t count, std::uint32_t pointCount) {
  // A record of plain point numbers, and the white space before them, lies
  // well within this many bytes; beyond them, the slow path counts lines and
  // refills, or reads whatever else is there.
  constexpr std::ptrdiff_t Room = 128;
  const char* p = cursor.Position;
  std::uint32_t i = first;
  for (; i < count && cursor.Limit - p >= Room; ++i) {
    if (!ReadPlainCornerRecord<Corners>(p, pointCount, records[i].Pids)) break;
  }
  cursor.Position = p;
  cursor.TokenStart = p;
  return i;
}
