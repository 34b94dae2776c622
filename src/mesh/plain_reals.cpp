#include "mesh/plain_reals.h"

#include <array>
#include <bit>

namespace plain_reals_detail {

namespace {

// Just enough 128-bit arithmetic to build the table at compile time.
struct Wide {
  std::uint64_t High = 0;
  std::uint64_t Low = 0;
};

constexpr bool Less(Wide a, Wide b) { return a.High != b.High ? a.High < b.High : a.Low < b.Low; }

constexpr Wide Subtract(Wide a, Wide b) { return {a.High - b.High - (a.Low < b.Low), a.Low - b.Low}; }

constexpr Wide ShiftLeft(Wide a, int bits) {
  if (bits == 0) return a;
  if (bits >= 64) return {a.Low << (bits - 64), 0};
  return {(a.High << bits) | (a.Low >> (64 - bits)), a.Low << bits};
}

constexpr int BitWidth(Wide a) {
  return static_cast<int>(a.High != 0 ? 64 + std::bit_width(a.High) : std::bit_width(a.Low));
}

constexpr Wide TimesFive(Wide a) {
  const Wide four = ShiftLeft(a, 2);
  const std::uint64_t low = four.Low + a.Low;
  return {four.High + a.High + (low < a.Low), low};
}

constexpr Wide PowerOfFive(int k) {
  Wide p{0, 1};
  for (int i = 0; i < k; ++i) p = TimesFive(p);
  return p;
}

// floor(2^n / divisor) for a divisor that is no power of two and a quotient
// below 2^128, by long division one bit at a time.
constexpr Wide PowerOfTwoOver(int n, Wide divisor) {
  Wide quotient;
  Wide remainder{0, 1};
  for (int i = 0; i < n; ++i) {
    // The doubled remainder may pass 2^128; it then exceeds the divisor, and
    // the difference, below the divisor, comes out right modulo 2^128.
    const bool carry = remainder.High >> 63;
    remainder = ShiftLeft(remainder, 1);
    quotient = ShiftLeft(quotient, 1);
    if (carry || !Less(remainder, divisor)) {
      remainder = Subtract(remainder, divisor);
      quotient.Low |= 1;
    }
  }
  return quotient;
}

constexpr PowerOfTen MakePower(int q) {
  if (q >= 0) {
    // 10^q = 5^q * 2^q, with 5^q shifted up to a top bit of 2^127.
    const Wide five = PowerOfFive(q);
    const int width = BitWidth(five);
    const Wide top = ShiftLeft(five, 128 - width);
    return {top.High, top.Low, q - 128 + width};
  }
  // 10^q = 2^q / 5^-q = (2^(127 + z) / 5^-q) * 2^(q - 127 - z), where 5^-q has
  // z bits, so that the quotient lies between 2^127 and 2^128; no power of
  // five divides a power of two, so the quotient plus one is above it by less
  // than one.
  const Wide five = PowerOfFive(-q);
  const int width = BitWidth(five);
  Wide above = PowerOfTwoOver(127 + width, five);
  above.Low += 1;
  above.High += above.Low == 0;
  return {above.High, above.Low, q - 127 - width};
}

constexpr std::array<PowerOfTen, HighestPower - LowestPower + 1> MakeTable() {
  std::array<PowerOfTen, HighestPower - LowestPower + 1> table{};
  for (int q = LowestPower; q <= HighestPower; ++q) table[static_cast<std::size_t>(q - LowestPower)] = MakePower(q);
  return table;
}

}  // namespace

// Built at compile time, exactly.
constexpr std::array<PowerOfTen, HighestPower - LowestPower + 1> PowersOfTen = MakeTable();

static_assert(PowersOfTen[0 - LowestPower].High == std::uint64_t{1} << 63 && PowersOfTen[0 - LowestPower].Low == 0 &&
              PowersOfTen[0 - LowestPower].Exponent == -127);
// 10^1 = 0xA << 124 * 2^-124; 10^-1 is 0xCCCC...CCCD * 2^-131.
static_assert(PowersOfTen[1 - LowestPower].High == std::uint64_t{0xA} << 60 && PowersOfTen[1 - LowestPower].Exponent == -124);
static_assert(PowersOfTen[-1 - LowestPower].High == 0xCCCCCCCCCCCCCCCC && PowersOfTen[-1 - LowestPower].Low == 0xCCCCCCCCCCCCCCCD &&
              PowersOfTen[-1 - LowestPower].Exponent == -131);

}  // namespace plain_reals_detail
