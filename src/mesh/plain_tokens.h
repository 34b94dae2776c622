// The fast path of the readers over the text cursor's buffer: runs of plain
// reals, found 64 bytes at a time, and runs of corner records of plain point
// numbers. Each reads while the tokens have the plain shape and leaves the
// first other token, and whatever lies near the cursor's Limit, to the
// cursor's token-by-token reading.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "mesh/number_syntax.h"
#include "mesh/plain_reals.h"
#include "mesh/text_cursor.h"

// The reading of a real at the buffer's start looks behind it, into the pad.
static_assert(BufferPad >= PlainReadBefore);

// Tokens found in windows of 64 bytes, each window's white space and digits
// marked by one set of masks, so that finding the next token takes a few bit
// operations instead of a loop over its bytes.
//
//   window  | 4 9 . 0 3 \n - 4 8 . 0 5 \n ...          64 bytes at Start
//   Space   | 0 0 0 0 0 1  0 0 0 0 0 0 1  ...          bits of white space
//   Digits  | 1 1 0 1 1 0  0 1 1 0 1 1 0  ...          bits of digits
//
// A token is a run of bits clear in Space; one that runs to the window's
// end starts a new window. Windows stay clear of the cursor's Limit, where
// the slow path counts the lines behind it and refills.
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
  const char* p = cursor.Position;
  std::uint32_t i = first;
  // A record of plain point numbers, and the white space before them, lies
  // well within the bytes that the cursor keeps ahead of a token; beyond
  // them, the slow path counts lines and refills, or reads whatever else is
  // there.
  for (; i < count && cursor.Limit - p >= static_cast<std::ptrdiff_t>(TokenReserve); ++i) {
    if (!ReadPlainCornerRecord<Corners>(p, pointCount, records[i].Pids)) break;
  }
  cursor.Position = p;
  cursor.TokenStart = p;
  return i;
}
