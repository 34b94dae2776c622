#include "mesh/number_syntax.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace {

using number_syntax_detail::DigitValue;
using number_syntax_detail::HexDigitValue;

// A binary exponent is held up to this bound: far beyond every double, and
// far from overflowing when the digits' own shift is added.
constexpr std::int64_t ExponentClamp = std::int64_t{1} << 40;

// The double nearest to significand * 2^exponent, ties to even, as strtod
// rounds; sticky tells that nonzero digits below the significand were dropped.
double RoundBinary(std::uint64_t significand, std::int64_t exponent, bool sticky) {
  if (significand == 0) return 0.0;
  const int width = static_cast<int>(std::bit_width(significand));
  // The exponent of the leading bit.
  const std::int64_t top = exponent + width - 1;
  if (top > 1023) return HUGE_VAL;
  // Bits the double keeps: 53 when normal, fewer in the subnormal range,
  // whose last bit is worth 2^-1074. Below 2^-1075 all rounds to zero.
  const std::int64_t kept = top >= -1022 ? 53 : top + 1075;
  if (kept < 0) return 0.0;
  std::uint64_t bits = significand;
  const std::int64_t shift = width - kept;
  if (shift > 0) {
    const std::uint64_t rest = shift == 64 ? significand : significand & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    bits = shift == 64 ? 0 : significand >> shift;
    if (rest > half || (rest == half && (sticky || (bits & 1) != 0))) ++bits;
  } else {
    bits <<= -shift;
  }
  // A normal significand has its leading bit at 2^52 and stands on the
  // exponent field less one, so that the leading bit adds the last one, and
  // a rounding carry to 2^53 moves into the exponent (up to infinity). A
  // subnormal has exponent field 0, and its carry makes the least normal.
  if (top >= -1022) bits += static_cast<std::uint64_t>(top + 1022) << 52;
  return std::bit_cast<double>(bits);
}

// The hexadecimal real after "0x" at p. Up to 16 significant digits are held
// (64 bits); those after them only shift the value and may set the sticky bit.
const char* ParseHexReal(const char* p, const char* last, double& value) {
  std::uint64_t significand = 0;
  std::int64_t exponent = 0;
  bool sticky = false;
  bool anyDigit = false;
  int held = 0;
  auto take = [&](unsigned digit, bool afterPoint) {
    anyDigit = true;
    if (held < 16) {
      // Leading zeros are not held; after the point they still scale.
      if (significand != 0 || digit != 0) {
        significand = significand * 16 + digit;
        ++held;
      }
      if (afterPoint) exponent -= 4;
    } else {
      sticky = sticky || digit != 0;
      if (!afterPoint) exponent += 4;
    }
  };
  unsigned d;
  for (; p != last && (d = HexDigitValue(*p)) < 16; ++p) take(d, false);
  if (p != last && *p == '.') {
    for (++p; p != last && (d = HexDigitValue(*p)) < 16; ++p) take(d, true);
  }
  // "0x" or "0x." begins a number and is none.
  if (!anyDigit) return nullptr;
  if (p != last && (*p | 0x20) == 'p') {
    const char* q = p + 1;
    bool negative = false;
    if (q != last && (*q == '+' || *q == '-')) negative = *q++ == '-';
    // "0x1p" and "0x1p-" likewise.
    if (q == last || DigitValue(*q) > 9) return nullptr;
    std::int64_t power = 0;
    for (; q != last && (d = DigitValue(*q)) <= 9; ++q) power = std::min(power * 10 + d, ExponentClamp);
    exponent += negative ? -power : power;
    p = q;
  }
  value = RoundBinary(significand, exponent, sticky);
  return p;
}

// Whether the decimal just read at [digits, next), without its sign, runs on
// into an exponent that strtod did not take: "1e", "1.5E+", ".5e-x".
bool EndsInUnfinishedExponent(const char* digits, const char* next, const char* last) {
  if (next == last || (*next | 0x20) != 'e') return false;
  // Digits and the point alone: no exponent was read, so this 'e' begins one.
  const char* p = next;
  while (p != digits && (DigitValue(p[-1]) <= 9 || p[-1] == '.')) --p;
  return p == digits;
}

}  // namespace

const char* ParseReal(const char* first, const char* last, double& value) {
  // from_chars takes a leading '-' but no '+'; step over the '+' ourselves, and
  // a sign may not follow it.
  const char* p = first;
  if (p != last && *p == '+') {
    ++p;
    if (p != last && *p == '-') return nullptr;
  }
  const char* body = p != last && *p == '-' ? p + 1 : p;
  if (last - body >= 2 && body[0] == '0' && (body[1] | 0x20) == 'x') {
    const char* next = ParseHexReal(body + 2, last, value);
    if (next != nullptr && *first == '-') value = -value;
    return next;
  }
  auto [next, error] = std::from_chars(p, last, value, std::chars_format::general);
  if (error == std::errc::invalid_argument) return nullptr;
  // The beginnings of a longer number that the text leaves unfinished.
  const unsigned char lead = static_cast<unsigned char>(*body) | 0x20;
  if (lead == 'i') {
    // "inf" followed by the start of "inity": "infin".
    if (next - body == 3 && next != last && (*next | 0x20) == 'i') return nullptr;
  } else if (lead == 'n') {
    // "nan(" that no ')' closes.
    if (next - body == 3 && next != last && *next == '(') return nullptr;
  } else if (EndsInUnfinishedExponent(body, next, last)) {
    return nullptr;
  }
  // from_chars leaves value unset on overflow and underflow to zero, and drops
  // the payload of "nan(chars)"; strtod on the same text gives the
  // infinity, the zero or the payload. Both paths are rare.
  if (error == std::errc::result_out_of_range || (std::isnan(value) && next[-1] == ')')) {
    std::string text(first, next);
    value = std::strtod(text.c_str(), nullptr);
  }
  return next;
}
