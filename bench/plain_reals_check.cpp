// plain_reals_check: the fast path of real reading against strtod on random
// decimals of every shape that solvers write, run by hand (minutes for the
// default hundred million).
//
//   plain_reals_check [COUNT [SEED]]
//
// Each decimal is made by one of the writers below, in turn, and followed by
// a blank. Where the fast path takes it, its end and its bits must be
// strtod's; where it leaves it, the general path reads it, which the tests
// compare with strtod on their own. Prints how many were taken, and every
// difference (at most 20); the exit status is 1 when there was any.
#include <bit>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "mesh/plain_reals.h"

namespace {

constexpr int Writers = 9;
const char* const WriterNames[Writers] = {
    "shortest round trip",  "%.17g",           "%.15g to %.16g", "%.6e to %.12e",
    "%f to %.9f",           "17 to 20 digits next to a tie", "integers", "leading zeros, signs, exponent styles",
    "%15.7E, %23.15E, %.9g, %E"};

struct Check {
  std::mt19937_64 Random;
  // The fast path reads a little before the token and up to 112 bytes after.
  char Buffer[PlainReadBefore + PlainReadAfter];
  char* const Text = Buffer + PlainReadBefore;

  int Below(int n) { return static_cast<int>(Random() % static_cast<std::uint64_t>(n)); }

  // A double of any sign, with a binary exponent from -2^exponentRange to 2^exponentRange.
  double AnyDouble(int exponentRange) {
    const double d = std::ldexp(static_cast<double>((Random() >> 11) | (std::uint64_t{1} << 52)),
                                Below(2 * exponentRange + 1) - exponentRange - 52);
    return Below(2) ? -d : d;
  }

  // Writes decimal number k with writer k % Writers into Text, followed by a
  // blank; returns its length without the blank.
  int Write(std::uint64_t k) {
    int length = 0;
    switch (k % Writers) {
      case 0: {  // what make_case and Python's repr write
        length = static_cast<int>(std::to_chars(Text, Text + 64, AnyDouble(Below(3) ? 64 : 1000)).ptr - Text);
        break;
      }
      case 1:
        length = std::snprintf(Text, 64, "%.17g", AnyDouble(Below(3) ? 64 : 1000));
        break;
      case 2:
        length = std::snprintf(Text, 64, "%.*g", 15 + Below(2), AnyDouble(200));
        break;
      case 3:
        length = std::snprintf(Text, 64, "%.*e", 6 + Below(7), AnyDouble(200));
        break;
      case 4:
        length = std::snprintf(Text, 64, "%.*f", Below(10), AnyDouble(30));
        break;
      case 5: {  // halfway between two doubles, or next to it
        const double d = std::fabs(AnyDouble(Below(4) ? 60 : 300));
        const long double half = (static_cast<long double>(d) + std::nextafter(d, 2 * d)) / 2;
        length = std::snprintf(Text, 64, "%.*Lg", 17 + Below(4), half);
        break;
      }
      case 6: {  // integers written as reals, some beyond 2^53
        const std::uint64_t m = Random() >> Below(64);
        length = std::snprintf(Text, 64, Below(2) ? "%" PRIu64 : "%" PRIu64 ".", m);
        break;
      }
      case 8: {  // as Fortran programs write reals, five a line, and %.9g
        const char* const forms[] = {"%15.7E", "%23.15E", "%.9g", "%E"};
        const int form = Below(4);
        // Mostly the magnitudes of a flow, now and then the whole range.
        length = std::snprintf(Text, 64, forms[form], AnyDouble(Below(8) ? 40 : 1000));
        // The blanks of a fixed width are white space before the token.
        const int blanks = static_cast<int>(std::strspn(Text, " "));
        std::memmove(Text, Text + blanks, static_cast<std::size_t>(length - blanks));
        length -= blanks;
        break;
      }
      default: {  // a leading '+', leading zeros, 'E' and two-digit exponents
        const char* const forms[] = {"+%.16g", "%025.17f", "%.17E", "0%.12g", "%.3e", "-0.0%.0f"};
        const int form = Below(6);
        length = std::snprintf(Text, 64, forms[form], form == 5 ? std::fabs(AnyDouble(40)) : AnyDouble(40));
        break;
      }
    }
    Text[length] = ' ';
    std::memset(Text + length + 1, 'x', PlainReadAfter - length - 1);
    return length;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000'000;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2026;
  Check check{std::mt19937_64(seed), {}};
  std::memset(check.Buffer, ' ', sizeof check.Buffer);
  std::uint64_t taken[Writers] = {}, written[Writers] = {}, differences = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    const int length = check.Write(k);
    ++written[k % Writers];
    double value = 0;
    const char* end = ParsePlainReal(check.Text, value);
    if (end == nullptr) continue;
    ++taken[k % Writers];
    check.Text[length] = '\0';
    char* strtodEnd = nullptr;
    const double reference = std::strtod(check.Text, &strtodEnd);
    if (end != strtodEnd || std::bit_cast<std::uint64_t>(value) != std::bit_cast<std::uint64_t>(reference)) {
      if (++differences <= 20)
        std::printf("differs: \"%s\": fast path %a (%d bytes), strtod %a (%d bytes)\n", check.Text, value,
                    static_cast<int>(end - check.Text), reference, static_cast<int>(strtodEnd - check.Text));
    }
  }
  std::uint64_t allTaken = 0;
  for (int w = 0; w < Writers; ++w) {
    allTaken += taken[w];
    std::printf("%-38s %12" PRIu64 " written %12" PRIu64 " taken (%5.1f%%)\n", WriterNames[w], written[w], taken[w],
                100.0 * static_cast<double>(taken[w]) / static_cast<double>(written[w] ? written[w] : 1));
  }
  std::printf("%" PRIu64 " decimals, %" PRIu64 " taken by the fast path and compared with strtod: %" PRIu64
              " differences\n",
              count, allTaken, differences);
  return differences == 0 ? 0 : 1;
}
