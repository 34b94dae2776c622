// The fast path of the readers over the text cursor's buffer: runs of plain
// reals, found 64 bytes at a time, and runs of corner records of plain point
// numbers. Each reads while the tokens have the plain shape and leaves the
// first other token, and whatever lies near the cursor's Limit, to the
// cursor's token-by-token reading.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
    offset = LowestBit(~window.Seen);
    const std::uint64_t after = window.Seen >> offset;
    if (after == 0) [[unlikely]] {
      // The token may run on past the window: start the next one at it,
      // unless it already starts one, and is longer than any plain number.
      at = window.Start + offset;
      if (offset == 0 || !OpenWindow(cursor, at, window)) return false;
      continue;
    }
    length = LowestBit(after);
    return true;
  }
}

// Marks the token at offset, of length bytes, as read.
inline void PassToken(TokenWindow& window, int offset, int length) {
  window.Seen |= (std::uint64_t{1} << (offset + length)) - 1;
}

// Reads plain reals, each by read(at, length, digits, value), into
// store(i, value) for i up to end; false where a token stops it (one that
// read leaves, or one near the Limit), i then that token's.
template <typename Read, typename Store>
PLAIN_REALS_INLINE bool ReadPlainRealsWith(const TextCursor& cursor, TokenWindow& window, std::uint32_t& i,
                                           std::uint32_t end, const char*& at, const char*& tokenStart, Read read,
                                           Store& store) {
  for (; i < end; ++i) {
    int offset, length;
    if (!NextToken(cursor, window, offset, length, at)) return false;
    at = window.Start + offset;
    double value;
    if (!read(at, length, window.Masks.Digits >> offset, value)) return false;
    store(i, value);
    PassToken(window, offset, length);
    tokenStart = at;
    at += length;
  }
  return true;
}

// Reads plain reals into store(i, value) for i from first on while the fast
// path takes them, and returns the i of the first one that it leaves (count
// when it reads them all): a token of another shape, or one near the Limit.
// The cursor stands after the last real read.
//
// Fixed formats (Fortran's %15.7E, C's %.17g within a decade) write every
// real of a column alike: the digits, the point and the exponent stand in
// the same places. The first reals tell: where nearly all of them have the
// layout of the one before them, each further real is checked against the
// last one's layout instead of scanned, and one that differs is scanned and
// gives the layout anew. Where layouts vary, as the shortest round trips and
// %.9g write them, the reals are scanned alone, with nothing tried first
// that would fail: from the start when the first reals vary, and from the
// first stretch in which several do.
template <typename Store>
inline std::uint32_t ReadPlainReals(TextCursor& cursor, std::uint32_t first, std::uint32_t count, Store store) {
  constexpr std::uint32_t Sample = 64;
  constexpr int SampleAlike = 60;  // of the 63 that have a real before them
  constexpr std::uint32_t Stretch = 256;
  constexpr int StretchMisses = 4;
  TokenWindow window;
  if (first == count || !OpenWindow(cursor, cursor.Position, window)) return first;
  std::uint32_t i = first;
  const char* at = cursor.Position;
  const char* tokenStart = cursor.TokenStart;
  PlainLayout layout;
  int alike = 0;  // sampled reals with the layout of the one before them
  auto scanAndCompare = [&layout, &alike](const char* p, int length, std::uint64_t digits, double& value) {
    const PlainLayout last = layout;
    PlainDecimal decimal;
    if (!ScanPlainRealToken(p, length, digits, decimal, layout)) return false;
    alike += layout.Length == last.Length && layout.Digits == last.Digits && layout.HasPoint == last.HasPoint &&
             layout.ExponentAt == last.ExponentAt;
    return ConvertPlainDecimal(decimal, value);
  };
  bool going = ReadPlainRealsWith(cursor, window, i, count - i > Sample ? i + Sample : count, at, tokenStart,
                                  scanAndCompare, store);
  int misses = 0;  // reals of the stretch with another layout than the one before them
  // Up to 15 digits, as %15.7E and %.9g write, take the short conversion.
  auto likeLast = [&layout, &misses](const char* p, int length, std::uint64_t digits, double& value) {
    PlainDecimal decimal;
    if (ScanPlainRealLike(layout, p, length, digits, decimal)) [[likely]]
      return layout.IntLength + layout.FracLength <= 15 ? ConvertShortPlainDecimal(decimal, value)
                                                         : ConvertPlainDecimal(decimal, value);
    ++misses;
    return ScanPlainRealToken(p, length, digits, decimal, layout) && ConvertPlainDecimal(decimal, value);
  };
  bool alikeSoFar = alike >= SampleAlike;
  while (going && alikeSoFar && i < count) {
    misses = 0;
    going = ReadPlainRealsWith(cursor, window, i, count - i > Stretch ? i + Stretch : count, at, tokenStart, likeLast,
                               store);
    alikeSoFar = misses <= StretchMisses;
  }
  if (going && i < count) {
    auto scanOnly = [](const char* p, int length, std::uint64_t digits, double& value) {
      return ParsePlainRealToken(p, length, digits, value);
    };
    ReadPlainRealsWith(cursor, window, i, count, at, tokenStart, scanOnly, store);
  }
  cursor.Position = at;
  cursor.TokenStart = tokenStart;
  return i;
}

namespace plain_tokens_detail {

// The bits of a 64-byte block that corner records need: its white space,
// its bytes that are neither white space nor digits, and its '0' bytes.
struct CornerMasks {
  std::uint64_t Space;
  std::uint64_t Other;
  std::uint64_t Zeros;
};

// The portable form of MaskCornerBlock.
PLAIN_REALS_INLINE CornerMasks MaskCornerBlockInWords(const char* w) {
  const TokenMasks masks = MaskTokensInWords(w);
  constexpr std::uint64_t Low = 0x7F7F7F7F7F7F7F7F;
  std::uint64_t zeros = 0;
  for (int part = 0; part < 8; ++part) {
    std::uint64_t bytes;
    std::memcpy(&bytes, w + 8 * part, 8);
    const std::uint64_t x = bytes ^ 0x3030303030303030;
    // The high bit of each byte that is 0, without carries between bytes.
    const std::uint64_t zero = ~(((x & Low) + Low) | x | Low);
    zeros |= (((zero >> 7) * 0x0102040810204080) >> 56) << (8 * part);
  }
  return CornerMasks{masks.Space, ~(masks.Space | masks.Digits), zeros};
}

PLAIN_REALS_INLINE CornerMasks MaskCornerBlock(const char* w) {
#if defined(__SSE2__)
  std::uint64_t space = 0;
  std::uint64_t known = 0;
  std::uint64_t zeros = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * part));
    // Signed compares: bytes from 0x80 up are negative, so neither.
    const __m128i blank = _mm_or_si128(
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
        _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('\t' - 1)), _mm_cmplt_epi8(bytes, _mm_set1_epi8('\r' + 1))));
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
    const __m128i zero = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('0'));
    space |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(blank))} << (16 * part);
    known |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_or_si128(blank, digit)))} << (16 * part);
    zeros |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(zero))} << (16 * part);
  }
  return CornerMasks{space, ~known, zeros};
#else
  return MaskCornerBlockInWords(w);
#endif
}

// A point number of one to eight digits, all of them decimal digits, that
// ends just before end: the eight bytes before end read as one word, the
// bytes before the number shifted out, and the digits combined pairwise in
// three multiplications. May read up to seven bytes before the number.
inline std::uint64_t EightDigitsBefore(const char* end, int length) {
  std::uint64_t word;
  std::memcpy(&word, end - 8, 8);
  // Little-endian: the number fills the word's high bytes, its first digit
  // the lowest of them; the bytes before it, cleared, read as leading zeros.
  const std::uint64_t number = ~std::uint64_t{0} << (8 * (8 - length));
  word = (word & number) - (std::uint64_t{0x3030303030303030} & number);
  word = (word * 10 + (word >> 8)) & 0x00FF00FF00FF00FF;
  word = (word * 100 + (word >> 16)) & 0x0000FFFF0000FFFF;
  return (word * 10000 + (word >> 32)) & 0xFFFFFFFF;
}

// The values of two point numbers of one to eight digits each, ending just
// before endA and endB: as EightDigitsBefore, both words side by side in one
// register, combined as the real path combines digits, so that one result holds both.
inline void TwoEightDigitsBefore(const char* endA, int lengthA, const char* endB, int lengthB, std::uint64_t& a,
                                 std::uint64_t& b) {
#if defined(__SSE2__)
  // Eight bytes at NumberBytes + length keep the last length bytes of a word.
  alignas(16) static constexpr unsigned char NumberBytes[16] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const __m128i words = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(endA - 8)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(endB - 8)));
  const __m128i keep = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(NumberBytes + lengthA)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(NumberBytes + lengthB)));
  const __m128i digits = _mm_and_si128(_mm_sub_epi8(words, _mm_set1_epi8('0')), keep);
  const std::uint64_t both = plain_reals_detail::TwoEightDigitValues(digits);
  a = both & 0xFFFFFFFF;
  b = both >> 32;
#else
  a = EightDigitsBefore(endA, lengthA);
  b = EightDigitsBefore(endB, lengthB);
#endif
}

// The offset of every bit of bits, lowest first, from at, appended at
// edges[n]: where each token starts, then where the white space after it
// starts, in turn.
inline void AppendEdges(std::uint64_t bits, int at, std::uint16_t* edges, int& n) {
  for (; bits != 0; bits &= bits - 1) edges[n++] = static_cast<std::uint16_t>(at + LowestBit(bits));
}

// The Corners point numbers of one record, token c from edges[2c] to
// edges[2c + 1] after base (digits alone, the first not 0), into pids,
// 0-based; false, pids untouched, when one has more than ten digits or is
// not from 1 to pointCount.
template <int Corners>
inline bool ConvertCornerRecord(const char* base, const std::uint16_t* edges, std::uint32_t pointCount,
                                std::uint32_t* pids) {
  int end[Corners + 1];
  int length[Corners + 1];
  int allShort = -1;  // negative while every number has at most eight digits
  for (int c = 0; c < Corners; ++c) {
    end[c] = edges[2 * c + 1];
    length[c] = end[c] - edges[2 * c];
    allShort &= length[c] - 9;
  }
  // An odd number's partner: the last one again.
  end[Corners] = end[Corners - 1];
  length[Corners] = length[Corners - 1];
  std::uint64_t value[Corners + 1];
  if (allShort < 0) [[likely]] {
    // Two at a time.
    for (int c = 0; c < Corners; c += 2)
      TwoEightDigitsBefore(base + end[c], length[c], base + end[c + 1], length[c + 1], value[c], value[c + 1]);
  } else {
    for (int c = 0; c < Corners; ++c) {
      if (length[c] <= 8) {
        value[c] = EightDigitsBefore(base + end[c], length[c]);
      } else {
        if (length[c] > 10) return false;
        const char* first = base + end[c] - length[c];
        std::uint64_t high = static_cast<unsigned char>(first[0]) - '0';
        if (length[c] == 10) high = high * 10 + (static_cast<unsigned char>(first[1]) - '0');
        value[c] = high * 100'000'000 + EightDigitsBefore(base + end[c], 8);
      }
    }
  }
  bool refused = false;
  for (int c = 0; c < Corners; ++c) refused |= value[c] - 1 >= pointCount;
  if (refused) return false;
  for (int c = 0; c < Corners; ++c) pids[c] = static_cast<std::uint32_t>(value[c] - 1);
  return true;
}

}  // namespace plain_tokens_detail

// Reads records of Corners plain point numbers (decimals of one to ten
// digits, the first not 0, from 1 to pointCount, white space after each) into
// the Pids of records, 0-based, from record first on while the fast path
// takes them; returns the first record that it leaves whole to the slow path.
// The cursor stands after the last record read.
//
// The text is taken in batches of records: the 64-byte blocks from the
// cursor on are masked once each, the edges of their tokens (where each
// starts and where the white space after it starts) listed in turn, and the
// records then read from the list, two numbers to a register. A block with
// a byte that no plain record holds (a sign, a letter, a point) or a number
// with a leading 0 ends the batch: the records before it are read, and the
// one that holds it goes to the slow path.
//
//   text  |   1234    56 \n    789 ...
//   edges |   ^   ^   ^ ^      ^  ^
template <int Corners, typename Record>
inline std::uint32_t ReadPlainCornerRecords(TextCursor& cursor, Record* records, std::uint32_t first,
                                            std::uint32_t count, std::uint32_t pointCount) {
  using namespace plain_tokens_detail;
  constexpr std::uint32_t BatchRecords = 32;
  constexpr int EdgesPerRecord = 2 * Corners;
  // Edge offsets fit 16 bits: a batch ends within this span of its start.
  constexpr std::ptrdiff_t BatchSpan = std::ptrdiff_t{1} << 15;
  // A number of up to eight digits is read from the eight bytes before its
  // end, which may reach into the buffer's pad.
  static_assert(BufferPad >= 8);
  // Each block adds at most 64 edges to the ones that the batch wants.
  std::uint16_t edges[EdgesPerRecord * BatchRecords + 64];
  const char* p = cursor.Position;
  std::uint32_t i = first;
  while (i < count) {
    // The blocks lie within the cursor's Limit, where the slow path counts
    // the lines behind it and refills; the byte before p is white space, or
    // p is.
    const std::ptrdiff_t room = std::min(cursor.Limit - p, BatchSpan);
    const std::uint32_t wantedRecords = std::min(BatchRecords, count - i);
    const int wanted = EdgesPerRecord * static_cast<int>(wantedRecords);
    int n = 0;
    int badAt = static_cast<int>(BatchSpan);
    std::uint64_t spaceBefore = 1;
    for (std::ptrdiff_t at = 0; n < wanted && room - at >= 64; at += 64) {
      const CornerMasks masks = MaskCornerBlock(p + at);
      const std::uint64_t before = (masks.Space << 1) | spaceBefore;
      spaceBefore = masks.Space >> 63;
      const std::uint64_t bad = masks.Other | (masks.Zeros & ~masks.Space & before);
      AppendEdges(masks.Space ^ before, static_cast<int>(at), edges, n);
      if (bad != 0) [[unlikely]] {
        badAt = static_cast<int>(at) + LowestBit(bad);
        break;
      }
    }
    const std::uint32_t gathered = std::min(static_cast<std::uint32_t>(n / EdgesPerRecord), wantedRecords);
    std::uint32_t r = 0;
    for (; r < gathered; ++r) {
      const std::uint16_t* const recordEdges = edges + EdgesPerRecord * r;
      // A record that holds the bad byte ends after it.
      if (recordEdges[EdgesPerRecord - 1] > badAt) break;
      if (!ConvertCornerRecord<Corners>(p, recordEdges, pointCount, records[i + r].Pids)) break;
    }
    if (r != 0) p += edges[EdgesPerRecord * r - 1];
    i += r;
    if (r != wantedRecords) break;
  }
  cursor.Position = p;
  cursor.TokenStart = p;
  return i;
}
