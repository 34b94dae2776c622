// The fast path of reading: tokens found 64 bytes at a time, and reals of the
// plain shapes that solvers write (an optional sign, up to 19 significant
// digits with or without a point, an optional decimal exponent of up to
// three digits) converted with a few wide operations and one 128-bit product
// where that is provably exact. Every other token is left to ParseReal
// (number_syntax.h), the general path, which stays the reference that the
// tests compare this one with.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/number_syntax.h"

#if defined(__GNUC__)
#define PLAIN_REALS_INLINE __attribute__((always_inline)) inline
#else
#define PLAIN_REALS_INLINE inline
#endif

// The index of the lowest bit set in x, which must not be 0: std::countr_zero
// also answers 0, at the cost of a test and a branch where the processor's
// bit scan does not.
PLAIN_REALS_INLINE int LowestBit(std::uint64_t x) {
#if defined(__GNUC__)
  return __builtin_ctzll(x);
#else
  return std::countr_zero(x);
#endif
}

// What the fast path reads around a token: up to PlainReadBefore bytes before
// it, and, from the start of the 64-byte window in which it lies, up to
// PlainReadAfter bytes.
inline constexpr std::ptrdiff_t PlainReadBefore = 16;
inline constexpr std::ptrdiff_t PlainReadAfter = 112;

// Bit i of Space is set when w[i] is white space, of Digits when w[i] is a
// decimal digit, for the 64 bytes at w.
struct TokenMasks {
  std::uint64_t Space;
  std::uint64_t Digits;
};

// The portable form of MaskTokens, eight bytes at a time.
PLAIN_REALS_INLINE TokenMasks MaskTokensInWords(const char* w) {
  constexpr std::uint64_t Ones = 0x0101010101010101;
  constexpr std::uint64_t High = 0x8080808080808080;
  TokenMasks masks{0, 0};
  for (int part = 0; part < 8; ++part) {
    std::uint64_t bytes;
    std::memcpy(&bytes, w + 8 * part, 8);
    // Per byte, without carries between bytes: tests on the low seven bits,
    // and the high bit clear.
    const std::uint64_t low = bytes & ~High;
    const std::uint64_t ascii = ~bytes & High;
    auto atLeast = [low](std::uint64_t c) { return (low + (0x80 - c) * Ones) & High; };
    const std::uint64_t blank = ~((low ^ (' ' * Ones)) + ~High) & High;
    const std::uint64_t space = (blank | (atLeast('\t') & ~atLeast('\r' + 1))) & ascii;
    const std::uint64_t digit = atLeast('0') & ~atLeast('9' + 1) & ascii;
    // One bit per byte, gathered into the top byte.
    auto gather = [](std::uint64_t bits) { return ((bits >> 7) * 0x0102040810204080) >> 56; };
    masks.Space |= gather(space) << (8 * part);
    masks.Digits |= gather(digit) << (8 * part);
  }
  return masks;
}

PLAIN_REALS_INLINE TokenMasks MaskTokens(const char* w) {
#if defined(__SSE2__)
  TokenMasks masks{0, 0};
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i belowTab = _mm_set1_epi8('\t' - 1);
  const __m128i aboveReturn = _mm_set1_epi8('\r' + 1);
  const __m128i belowZero = _mm_set1_epi8('0' - 1);
  const __m128i aboveNine = _mm_set1_epi8('9' + 1);
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * part));
    // Signed compares: bytes from 0x80 up are negative, so neither.
    const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(bytes, blank),
                                       _mm_and_si128(_mm_cmpgt_epi8(bytes, belowTab), _mm_cmplt_epi8(bytes, aboveReturn)));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(bytes, belowZero), _mm_cmplt_epi8(bytes, aboveNine));
    masks.Space |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(space))} << (16 * part);
    masks.Digits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(digit))} << (16 * part);
  }
  return masks;
#else
  return MaskTokensInWords(w);
#endif
}

namespace plain_reals_detail {

// 5^55 still fits 128 bits: the powers of ten that ScaleExactly takes, for
// which every result of at most 19 digits lies well within the normal doubles
// (1e-55 to below 1e75). The scanner refuses every power outside them, so
// no accepted token reaches past the table; the tests check each entry
// against exact arithmetic and the two extremes against strtod.
inline constexpr int LowestPower = -55;
inline constexpr int HighestPower = 55;

// 10^q as a 128-bit significand with its top bit set and a binary exponent:
// 10^q = (High * 2^64 + Low) * 2^Exponent, exactly for q >= 0, and for q < 0
// above it by less than one unit of Low.
struct PowerOfTen {
  std::uint64_t High;
  std::uint64_t Low;
  std::int32_t Exponent;
};
extern const std::array<PowerOfTen, HighestPower - LowestPower + 1> PowersOfTen;

inline constexpr std::uint64_t TenTo[20] = {1,
                                            10,
                                            100,
                                            1000,
                                            10000,
                                            100000,
                                            1000000,
                                            10000000,
                                            100000000,
                                            1000000000,
                                            10000000000,
                                            100000000000,
                                            1000000000000,
                                            10000000000000,
                                            100000000000000,
                                            1000000000000000,
                                            10000000000000000,
                                            100000000000000000,
                                            1000000000000000000,
                                            10000000000000000000u};

// The value of the count digits at p, count from 0 to 8; the bytes after them
// may be anything.
PLAIN_REALS_INLINE std::uint64_t DigitsValue(const char* p, int count) {
  std::uint64_t bytes;
  std::memcpy(&bytes, p, 8);
  // The digits borrow nothing from the bytes after them, which the shift then
  // drops; it moves the digits up, behind leading zero digits. Two steps, so
  // that no digits (a shift of 64) gives 0.
  const int shift = 32 - 4 * count;
  return number_syntax_detail::EightDigitsValue(((bytes - 0x3030303030303030) << shift) << shift);
}

// The value of the count digits just before end, count from 0 to 16, eight
// at a time: the portable form of LastDigitsValue, which also reads up to 8
// bytes after end.
PLAIN_REALS_INLINE std::uint64_t LastDigitsValueInWords(const char* end, int count) {
  const int first = std::max(count - 8, 0);
  return DigitsValue(end - count, first) * TenTo[count - first] + DigitsValue(end - count + first, count - first);
}

#if defined(__SSE2__)
// Sixteen digits' values, one a byte, as two numbers of eight digits each:
// the first eight bytes' in the low 32 bits of the result, the last eight's
// in the high 32 bits, the first byte of each the most significant. Pairs,
// then fours, then eights are combined across the lanes at once.
PLAIN_REALS_INLINE std::uint64_t TwoEightDigitValues(__m128i digits) {
  const __m128i even = _mm_and_si128(digits, _mm_set1_epi16(0x00FF));
  const __m128i odd = _mm_srli_epi16(digits, 8);
  const __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(even, _mm_set1_epi16(10)), odd);
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
  const __m128i packed = _mm_packs_epi32(fours, fours);
  const __m128i eights = _mm_madd_epi16(packed, _mm_set_epi16(1, 10000, 1, 10000, 1, 10000, 1, 10000));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
}
#endif

// The value of the count digits just before end, count from 0 to 16; the 16
// bytes before end, and the 8 after it, are readable.
PLAIN_REALS_INLINE std::uint64_t LastDigitsValue(const char* end, int count) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
  const __m128i index = _mm_set_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i keep = _mm_cmpgt_epi8(index, _mm_set1_epi8(static_cast<char>(15 - count)));
  const __m128i digits = _mm_and_si128(_mm_sub_epi8(bytes, _mm_set1_epi8('0')), keep);
  const std::uint64_t both = TwoEightDigitValues(digits);
  return (both & 0xFFFFFFFF) * 100000000 + (both >> 32);
#else
  return LastDigitsValueInWords(end, count);
#endif
}

#if defined(__SSE2__)
// Sixteen bytes at LastLanes + n select the last n lanes of a register, n
// from 0 to 20.
alignas(64) inline constexpr unsigned char LastLanes[36] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#endif

// The value of a token's digits without its point, from 1 to 19 of them in
// all: intLength digits, the point when there is one, and fracLength digits
// from p on. The last 16 digits are gathered in one register from two loads,
// the one before the point shifted a byte up against the one after it, and
// the up to three before them come from the token's first word, the point
// taken out. Reads 17 bytes before the digits' end and 8 after it, and the 8
// bytes at p.
//
//   p: 1 2 . 3 4 5 ... 7 8 9        after:  . 3 4 5 ... 7 8 9   (end - 16)
//                                   before: 1 2 3 4 5 ... 7 8   (end - 17)
PLAIN_REALS_INLINE std::uint64_t PointedDigitsValueInWords(const char* p, int intLength, int fracLength,
                                                         bool hasPoint) {
  const int fracStart = intLength + hasPoint;
  const std::uint64_t fraction = LastDigitsValueInWords(p + fracStart + fracLength, std::min(fracLength, 16)) +
                                 DigitsValue(p + fracStart, std::max(fracLength - 16, 0)) * TenTo[16];
  const int first = std::max(intLength - 16, 0);
  const std::uint64_t intPart = DigitsValue(p, first) * TenTo[intLength - first] +
                                LastDigitsValueInWords(p + intLength, intLength - first);
  return intPart * TenTo[fracLength] + fraction;
}

PLAIN_REALS_INLINE std::uint64_t PointedDigitsValue(const char* p, int intLength, int fracLength, bool hasPoint) {
#if defined(__SSE2__)
  const int count = intLength + fracLength;
  const char* end = p + intLength + hasPoint + fracLength;
  const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
  const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16 - hasPoint));
  // Lanes of the fraction from after, the others from before; lanes before
  // the first digit cleared.
  const __m128i inFraction = _mm_loadu_si128(reinterpret_cast<const __m128i*>(LastLanes + fracLength));
  const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(LastLanes + count));
  const __m128i bytes = _mm_or_si128(_mm_and_si128(inFraction, after), _mm_andnot_si128(inFraction, before));
  const __m128i digits = _mm_and_si128(_mm_sub_epi8(bytes, _mm_set1_epi8('0')), keep);
  const std::uint64_t both = TwoEightDigitValues(digits);
  const std::uint64_t last = (both & 0xFFFFFFFF) * 100000000 + (both >> 32);
  // The digits before the last 16 are the token's first ones, at most three,
  // and the point can only be among their first four bytes. The byte after
  // the integer part goes whether it is the point or not: without a point,
  // the integer part is all the digits, and when there are more than 16 of
  // them, its first three stay.
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  const std::uint64_t kept = (std::uint64_t{1} << (8 * std::min(intLength, 7))) - 1;
  word = (word & kept) | ((word >> 8) & ~kept);
  const int shift = 32 - 4 * std::max(count - 16, 0);
  const std::uint64_t head = number_syntax_detail::EightDigitsValue(((word - 0x3030303030303030) << shift) << shift);
  return head * TenTo[16] + last;
#else
  return PointedDigitsValueInWords(p, intLength, fracLength, hasPoint);
#endif
}

struct Product {
  std::uint64_t High;
  std::uint64_t Low;
};

PLAIN_REALS_INLINE Product Multiply(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
#else
  const std::uint64_t aLow = a & 0xFFFFFFFF, aHigh = a >> 32, bLow = b & 0xFFFFFFFF, bHigh = b >> 32;
  const std::uint64_t lowLow = aLow * bLow, highLow = aHigh * bLow, lowHigh = aLow * bHigh;
  const std::uint64_t middle = (lowLow >> 32) + (highLow & 0xFFFFFFFF) + (lowHigh & 0xFFFFFFFF);
  return {aHigh * bHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32), (middle << 32) | (lowLow & 0xFFFFFFFF)};
#endif
}

// The double nearest to significand * 10^power, ties to even, for a
// significand of 1 to 2^64 - 1 and a power within the table; false where the
// rounding of 10^power could decide it, which the general path then settles.
//
// The significand, shifted up to a top bit of 2^63, times the table's 128
// bits is exact in 192 bits, X; the double is X's top 53 bits, M, rounded by
// the rest, the tail, against its half:
//
//   X = | x2 (64) | x1 (64) | x0 (64) |     top bit of X at 191 or 190
//       | M (53) | tail: 10 or 11 bits of x2, then x1 and x0 |
//
// For power >= 0 the table is exact, and so is the rounding, ties to even.
// For power < 0 it is above 10^power by less than one unit, so the true
// product lies below X by more than 0 and less than 2^64: a tail below the
// half stays below it (a borrow from M leaves a tail above the half of M - 1,
// which rounds to M all the same), and a tail more than 2^64 above the half
// stays above it. In between, where the table's rounding could decide, the
// answer is false: a tail of over 137 bits lands there about once in 2^73.
// This covers Clinger's exact cases (53 bits, powers up to 22) and the 17
// digits that most shortest round-trip decimals have, with no branch between
// the two that would go either way from one token to the next.
inline bool ScaleExactlyWide(std::uint64_t significand, int power, double& value) {
  const PowerOfTen& ten = PowersOfTen[static_cast<std::size_t>(power - LowestPower)];
  const int shift = std::countl_zero(significand);
  const std::uint64_t w = significand << shift;
  const Product high = Multiply(w, ten.High);
  const Product low = Multiply(w, ten.Low);
  const std::uint64_t x1 = high.Low + low.High;
  const std::uint64_t x2 = high.High + (x1 < high.Low);
  const std::uint64_t x0 = low.Low;
  // w >= 2^63 and the power >= 2^127, so X >= 2^190.
  const int tailBits = 10 + static_cast<int>(x2 >> 63);
  std::uint64_t mantissa = x2 >> tailBits;
  const std::uint64_t tail = x2 & ((std::uint64_t{1} << tailBits) - 1);
  const std::uint64_t half = std::uint64_t{1} << (tailBits - 1);
  bool up = tail > half;
  if (tail == half) [[unlikely]] {
    if (power >= 0) {
      up = x1 != 0 || x0 != 0 || (mantissa & 1) != 0;
    } else if (x1 <= 1) {
      return false;
    } else {
      up = true;
    }
  }
  mantissa += up;
  // X = M * 2^(tailBits + 128), so the value is M * 2^(tailBits + 128 +
  // Exponent - shift) with M from 2^52 to 2^53 (a carry to 2^53 moves into
  // the exponent). M stands on the biased exponent less one: its leading bit
  // adds the last one.
  const int exponent = tailBits + 128 + ten.Exponent - shift + 52;
  value = std::bit_cast<double>((static_cast<std::uint64_t>(exponent + 1022) << 52) + mantissa);
  return true;
}

PLAIN_REALS_INLINE bool ScaleExactly(std::uint64_t significand, int power, double& value) {
  // X's top 64 bits, x2, come from the product with the table's high half
  // alone but for a carry of at most one from x1. Unless the tail sits at
  // half less one, at half or at all ones, that carry changes neither M nor
  // which side of the half the tail lies on; those few, and a tail of 0 that
  // the same test lets through, take the whole product.
  const PowerOfTen& ten = PowersOfTen[static_cast<std::size_t>(power - LowestPower)];
  const int shift = std::countl_zero(significand);
  const Product high = Multiply(significand << shift, ten.High);
  const int tailBits = 10 + static_cast<int>(high.High >> 63);
  const std::uint64_t tail = high.High & ((std::uint64_t{1} << tailBits) - 1);
  const std::uint64_t half = std::uint64_t{1} << (tailBits - 1);
  // tail + 1 is 0, 1, half or half + 1 modulo 2^tailBits.
  if (((tail + 1) & (half - 1)) <= 1) [[unlikely]] return ScaleExactlyWide(significand, power, value);
  const std::uint64_t mantissa = (high.High >> tailBits) + (tail > half);
  const int exponent = tailBits + 128 + ten.Exponent - shift + 52;
  value = std::bit_cast<double>((static_cast<std::uint64_t>(exponent + 1022) << 52) + mantissa);
  return true;
}

}  // namespace plain_reals_detail

namespace plain_reals_detail {

// The value of the count (1 to 3) digits of an exponent that end just before
// end: the last bytes of the four before end, the byte before them (a digit,
// the sign or the "e") cleared. Reads the four bytes before end.
PLAIN_REALS_INLINE int LastExponentDigits(const char* end, int count) {
  std::uint32_t word;
  std::memcpy(&word, end - 4, 4);
  const std::uint32_t keep = ~std::uint32_t{0} << (8 * (4 - count));
  word = (word & keep) - (0x30303030u & keep);
  return static_cast<int>(((word >> 8) & 0xFF) * 100 + ((word >> 16) & 0xFF) * 10 + (word >> 24));
}

// The exponent that ends a token, from fracEnd (just after the digits) to
// length: "e" or "E", an optional sign and one to three digits, added to
// power. False for anything else there, and power is then left as it was.
// Reads the four bytes before the token's end, which lie at most three
// bytes before p.
PLAIN_REALS_INLINE bool AddExponent(const char* p, int length, std::uint64_t digits, int fracEnd, int& power) {
  const char* exponent = p + fracEnd;
  // The byte after the "e" is readable: white space follows the token.
  const bool negative = exponent[1] == '-';
  const int start = fracEnd + 1 + (negative || exponent[1] == '+');
  const int count = length - start;
  if (((*exponent | 0x20) != 'e') | (count < 1) | (count > 3)) return false;
  const std::uint64_t wanted = (std::uint64_t{1} << count) - 1;
  if (((digits >> start) & wanted) != wanted) return false;
  const int magnitude = LastExponentDigits(p + length, count);
  power += negative ? -magnitude : magnitude;
  return true;
}

// The significand and power of the plain shape that the common one leaves:
// more than 19 digits where leading zeros of the fraction make up the
// excess, with or without an exponent. p, length and digits are the token's
// after its sign. False for every other token.
inline bool LessCommonPlainShape(const char* p, int length, std::uint64_t digits, int intLength, int fracStart,
                                 int fracEnd, std::uint64_t& significand, int& power) {
  const int fracLength = fracEnd - fracStart;
  // No digit at all ("-", ".", "inf"), or more digits than 19 and the
  // leading zeros that a fraction may have: the general path reads those.
  if ((intLength > 19) | (fracLength > 24) | ((intLength | fracLength) == 0)) return false;

  // The fraction's last 16 digits at once, the ones before them (after
  // leading zeros) and the integer part eight or sixteen at a time.
  const std::uint64_t low = LastDigitsValue(p + fracEnd, std::min(fracLength, 16));
  const std::uint64_t high = DigitsValue(p + fracStart, std::max(fracLength - 16, 0));
  const std::uint64_t intPart = DigitsValue(p, std::max(intLength - 16, 0)) * TenTo[std::min(intLength, 16)] +
                                LastDigitsValue(p + intLength, std::min(intLength, 16));
  if (intLength + fracLength <= 19) {
    significand = intPart * TenTo[fracLength] + high * TenTo[16] + low;
  } else if (intPart == 0 && high < 1000) {
    // Leading zeros make up the excess: at most 19 significant digits.
    significand = high * TenTo[16] + low;
  } else {
    return false;
  }

  power = -fracLength;
  if (fracEnd != length && !AddExponent(p, length, digits, fracEnd, power)) return false;
  return power >= LowestPower && power <= HighestPower;
}

}  // namespace plain_reals_detail

// A plain real as its token writes it: (Negative ? -1 : 1) * Significand *
// 10^Power.
struct PlainDecimal {
  std::uint64_t Significand;
  int Power;
  bool Negative;
};

// Moves the token [p, p + length) and its digit bits past a leading sign;
// true when the sign is '-'.
PLAIN_REALS_INLINE bool SkipSign(const char*& p, int& length, std::uint64_t& digits) {
  const bool negative = *p == '-';
  const int sign = negative || *p == '+';
  p += sign;
  length -= sign;
  digits >>= sign;
  return negative;
}

// Where the parts of a plain real of the common shape stand, after its
// sign: the layout of the last real scanned. Fixed formats (Fortran's
// %15.7E, C's %.9e) give every real of a column one layout, so that a token
// is checked against it instead of being scanned afresh.
struct PlainLayout {
  int Length = -1;  // -1 until a real of the common shape has been scanned
  std::uint64_t Digits = 0;  // the digit bits of the Length bytes
  int IntLength = 0;
  int FracLength = 0;
  bool HasPoint = false;
  int ExponentAt = 0;  // where the "e" or "E" stands; Length without one
  bool ExponentSigned = false;
};

// Scans the token [p, p + length), which white space follows, as a real of
// the plain shape into decimal; digits has bit i set when p[i] is a digit
// (bits beyond the token may be anything). Reads PlainReadBefore bytes before
// p and up to 48 after it. Returns false for every other token, and for a
// significand of more than 19 digits or a power outside the table. A token
// of the common shape leaves its layout in layout; any other leaves it with
// Length -1.
//
//   -  4 9 . 0 3 1 4 3 3 0 7 9 2 4 0 6 6 4       the common shape: 1 to 19
//      |int| |-- fraction --|                      digits, and
//   -  1 . 2 2 2 8 1 1 0 E + 0 0                  an exponent of 1 to 3
//      |i| |fraction-| |exp|                       digits or none
PLAIN_REALS_INLINE bool ScanPlainRealToken(const char* p, int length, std::uint64_t digits, PlainDecimal& decimal,
                                           PlainLayout& layout) {
  using namespace plain_reals_detail;
  const bool negative = SkipSign(p, length, digits);
  layout.Length = -1;
  if (length > 32) return false;
  const std::uint64_t notDigits = ~digits;
  // The white space after the token is no digit, nor is the byte after the
  // point's digits.
  const int intLength = LowestBit(notDigits);
  const bool hasPoint = p[intLength] == '.';
  const int fracStart = intLength + hasPoint;
  // Without a point, the byte at fracStart is no digit: no fraction.
  const int fracEnd = fracStart + LowestBit(notDigits >> fracStart);
  const int fracLength = fracEnd - fracStart;
  decimal.Negative = negative;
  decimal.Power = -fracLength;
  if (static_cast<unsigned>(intLength + fracLength - 1) >= 19) [[unlikely]]
    return LessCommonPlainShape(p, length, digits, intLength, fracStart, fracEnd, decimal.Significand,
                                decimal.Power);
  // An exponent, as Fortran and %e write every real, moves the power.
  if (fracEnd != length &&
      !(AddExponent(p, length, digits, fracEnd, decimal.Power) && decimal.Power >= LowestPower &&
        decimal.Power <= HighestPower))
    return false;
  decimal.Significand = PointedDigitsValue(p, intLength, fracLength, hasPoint);
  layout = PlainLayout{length,   digits & ((std::uint64_t{1} << length) - 1),
                       intLength, fracLength, hasPoint, fracEnd, fracEnd != length && !(p[fracEnd + 1] >= '0' &&
                                                                                         p[fracEnd + 1] <= '9')};
  return true;
}

PLAIN_REALS_INLINE bool ScanPlainRealToken(const char* p, int length, std::uint64_t digits, PlainDecimal& decimal) {
  PlainLayout layout;
  return ScanPlainRealToken(p, length, digits, decimal, layout);
}

// Scans the token [p, p + length) as ScanPlainRealToken does, for a token of
// layout's layout: its digits where layout has them, and a point, an "e" or
// "E" and a sign of the exponent where layout has those. False, decimal
// unchanged, for every other token, which ScanPlainRealToken then reads.
// Reads PlainReadBefore bytes before p and up to 48 after it.
PLAIN_REALS_INLINE bool ScanPlainRealLike(const PlainLayout& layout, const char* p, int length, std::uint64_t digits,
                                          PlainDecimal& decimal) {
  using namespace plain_reals_detail;
  const bool negative = SkipSign(p, length, digits);
  // A layout not learned has Length -1, which no token has.
  if (length != layout.Length || ((digits ^ layout.Digits) & ((std::uint64_t{1} << length) - 1)) != 0) return false;
  // The bytes that are no digits: only the point, the "e" and the sign of
  // the exponent may stand where the layout has them.
  const bool pointWrong = layout.HasPoint & (p[layout.IntLength] != '.');
  int power = -layout.FracLength;
  if (layout.ExponentAt != length) {
    const char* exponent = p + layout.ExponentAt;
    const unsigned char signByte = static_cast<unsigned char>(exponent[1]);
    // '+' or '-': both lie two apart.
    const bool signWrong = layout.ExponentSigned & (((signByte - '+') & ~2u) != 0);
    if (((*exponent | 0x20) != 'e') | pointWrong | signWrong) return false;
    const int magnitude = LastExponentDigits(p + length, length - layout.ExponentAt - 1 - layout.ExponentSigned);
    power += signByte == '-' ? -magnitude : magnitude;
    if ((power < LowestPower) | (power > HighestPower)) return false;
  } else if (pointWrong) {
    return false;
  }
  decimal.Negative = negative;
  decimal.Power = power;
  decimal.Significand = PointedDigitsValue(p, layout.IntLength, layout.FracLength, layout.HasPoint);
  return true;
}

// The double nearest to a scanned decimal (a power within the table), or
// false where that takes the general path.
PLAIN_REALS_INLINE bool ConvertPlainDecimal(const PlainDecimal& decimal, double& value) {
  double magnitude = 0.0;
  if (decimal.Significand != 0 && !plain_reals_detail::ScaleExactly(decimal.Significand, decimal.Power, magnitude))
      [[unlikely]]
    return false;
  value = decimal.Negative ? -magnitude : magnitude;
  return true;
}

// Every power of ten from 10^0 to 10^22, each exactly a double.
inline constexpr double ExactTenTo[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// ConvertPlainDecimal for a significand below 2^53, as every one of at most
// 15 digits is: within powers of ten from -22 to 22, both the significand and
// the power are exact doubles, and one multiplication or division rounds
// their exact product or quotient to the nearest double, ties to even, as
// strtod does. Where arithmetic runs wider than double, which would round
// twice, and outside those powers, ConvertPlainDecimal converts it.
PLAIN_REALS_INLINE bool ConvertShortPlainDecimal(const PlainDecimal& decimal, double& value) {
#if FLT_EVAL_METHOD == 0
  if (static_cast<unsigned>(decimal.Power + 22) <= 44) [[likely]] {
    const double significand = static_cast<double>(static_cast<std::int64_t>(decimal.Significand));
    const double magnitude = decimal.Power >= 0 ? significand * ExactTenTo[decimal.Power]
                                                : significand / ExactTenTo[-decimal.Power];
    value = decimal.Negative ? -magnitude : magnitude;
    return true;
  }
#endif
  return ConvertPlainDecimal(decimal, value);
}

// Reads the token [p, p + length) as ScanPlainRealToken scans it, and
// converts it; false, the value unchanged, where the general path reads it.
PLAIN_REALS_INLINE bool ParsePlainRealToken(const char* p, int length, std::uint64_t digits, double& value) {
  PlainDecimal decimal;
  return ScanPlainRealToken(p, length, digits, decimal) && ConvertPlainDecimal(decimal, value);
}

// ParsePlainRealToken for the token at first, which must start there: the
// token is found by the masks of the 64 bytes at first. Reads PlainReadBefore
// bytes before first and PlainReadAfter from it; returns the token's end, or
// nullptr where the fast path leaves the token.
inline const char* ParsePlainReal(const char* first, double& value) {
  const TokenMasks masks = MaskTokens(first);
  // A token that runs to the window's end may go on.
  if (masks.Space == 0) return nullptr;
  const int length = std::countr_zero(masks.Space);
  if (length == 0 || !ParsePlainRealToken(first, length, masks.Digits, value)) return nullptr;
  return first + length;
}
