// The number syntax of the case files, as C's "%li"/"%i" and "%lf" read it.
// Each parser takes C's input item at first: the longest prefix of
// [first, last) that is a number of its conversion or the beginning of one.
// It returns the end of the item when the item is a whole number, and nullptr
// when it is none: nothing that could begin a number, or a beginning that the
// text does not complete ("-", "1e", "1e+", "0x", "infin"), which scanf takes
// as a matching failure even where strtod would read a shorter prefix.
// Neither skips white space: the cursor does that.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

// Integer magnitudes are held up to this bound and clamped there: every field
// range lies well inside +-2^32, so a clamped value is out of every range and
// no digit string, however long, can overflow.
inline constexpr std::uint64_t IntegerClamp = std::uint64_t{1} << 40;

// C's isspace in the "C" locale: blank, \t, \n, \v, \f, \r. White space parts
// the numbers; line structure carries no meaning.
inline bool IsSpace(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

namespace number_syntax_detail {

inline unsigned DigitValue(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0'); }

// 16 for a character that is no hexadecimal digit.
inline unsigned HexDigitValue(char c) {
  unsigned d = DigitValue(c);
  if (d <= 9) return d;
  unsigned letter = static_cast<unsigned>((static_cast<unsigned char>(c) | 0x20) - 'a');
  return letter < 6 ? letter + 10 : 16;
}

// The digits after a leading '0' at p: "0x"/"0X" introduces hexadecimal
// digits, of which there must be one (a bare "0x" begins a number but is none:
// nullptr); otherwise the zero starts an octal number.
inline const char* ParseZeroPrefixed(const char* p, const char* last, std::uint64_t& magnitude) {
  magnitude = 0;
  ++p;
  if (p != last && (*p | 0x20) == 'x') {
    if (p + 1 == last || HexDigitValue(p[1]) >= 16) return nullptr;
    ++p;
    for (unsigned d; p != last && (d = HexDigitValue(*p)) < 16; ++p)
      magnitude = std::min(magnitude * 16 + d, IntegerClamp);
    return p;
  }
  for (unsigned d; p != last && (d = DigitValue(*p)) < 8; ++p)
    magnitude = std::min(magnitude * 8 + d, IntegerClamp);
  return p;
}

// The value of eight decimal digits, the first in the lowest byte, each byte
// already less '0' (a leading zero byte is a leading zero digit).
inline std::uint64_t EightDigitsValue(std::uint64_t digits) {
  digits = digits * 10 + (digits >> 8);
  return (((digits & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
          (((digits >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
         32;
}

// The decimal digits at p, eight bytes at a time: a case file's corner
// indices are mostly seven digits or fewer. Takes up to seven digits and
// returns p unchanged when eight or more follow, or when fewer than eight
// bytes remain; the byte loop then reads the number.
inline const char* ParseShortDecimal(const char* p, const char* last, std::uint64_t& magnitude) {
  if (last - p < 8) return p;
  std::uint64_t bytes;
  std::memcpy(&bytes, p, 8);
  const std::uint64_t digits = bytes - 0x3030303030303030;
  // The high bit of each byte that is no digit; a byte before the first such
  // one is a digit and carries nothing into the bytes after it.
  const std::uint64_t notDigits = ((bytes + 0x4646464646464646) | digits) & 0x8080808080808080;
  if (notDigits == 0) return p;
  const int count = std::countr_zero(notDigits) >> 3;
  magnitude = EightDigitsValue(digits << (64 - 8 * count));
  return p + count;
}

}  // namespace number_syntax_detail

// An integer as strtol with base 0 reads it: an optional sign, then "0x"/"0X"
// hexadecimal, a leading "0" octal, else decimal. value is within
// +-IntegerClamp (see there).
inline const char* ParseInteger(const char* first, const char* last, std::int64_t& value) {
  using namespace number_syntax_detail;
  const char* p = first;
  bool negative = false;
  if (p != last && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  if (p == last || DigitValue(*p) > 9) return nullptr;
  std::uint64_t magnitude = 0;
  if (*p != '0') [[likely]] {
    static_assert(std::endian::native == std::endian::little);
    if (const char* end = ParseShortDecimal(p, last, magnitude); end != p) [[likely]] {
      value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
      return end;
    }
    // Up to 18 digits cannot overflow: the clamp, which lengthens every
    // step of the chain, is needed only beyond them.
    const char* unclamped = last - p > 18 ? p + 18 : last;
    unsigned d;
    for (; p != unclamped && (d = DigitValue(*p)) <= 9; ++p) magnitude = magnitude * 10 + d;
    // Clamped also when the digits end before the 18th, so that the value
    // never depends on what follows the number.
    magnitude = std::min(magnitude, IntegerClamp);
    if (p == unclamped) {
      for (; p != last && (d = DigitValue(*p)) <= 9; ++p) magnitude = std::min(magnitude * 10 + d, IntegerClamp);
    }
  } else {
    p = ParseZeroPrefixed(p, last, magnitude);
    if (p == nullptr) return nullptr;
  }
  value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return p;
}

// A real as strtod reads it, bit for bit: an optional sign, then decimal digits
// with or without a point (at least one digit) and an optional exponent
// ("e", an optional sign, digits); or "0x" and hexadecimal digits with or
// without a point (at least one digit) and an optional binary exponent ("p",
// an optional sign, decimal digits); or inf, infinity, nan, nan(chars), in any
// letter case. Overflow gives +-inf, underflow the subnormal or +-0, as strtod
// does. An exponent letter without digits, "0x" without a hexadecimal digit,
// an unfinished "infinity" or an unclosed "nan(" is no number (see above).
const char* ParseReal(const char* first, const char* last, double& value);
