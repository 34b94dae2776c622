#include "mesh/plain_reals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

enum class Path { Fast, General, Either };

struct Read {
  bool Taken;          // false when the fast path leaves the token
  std::size_t Length;  // of the token read, when taken
  double Value;
};

// The token with text before it and a blank and text after it, as the cursor
// hands it over.
Read ReadPlain(const std::string& token) {
  std::string text = std::string(PlainReadBefore, '7') + token + ' ';
  text.resize(PlainReadBefore + PlainReadAfter, '7');
  const char* first = text.data() + PlainReadBefore;
  Read read{false, 0, 12345.0};
  const char* end = ParsePlainReal(first, read.Value);
  read.Taken = end != nullptr;
  if (read.Taken) read.Length = static_cast<std::size_t>(end - first);
  return read;
}

// A token that the fast path reads must read as the general path and strtod
// read it: the same end and the same bits.
void ExpectSameAsStrtod(const std::string& token, const Read& read) {
  ASSERT_TRUE(read.Taken);
  char* strtodEnd = nullptr;
  const double reference = std::strtod(token.c_str(), &strtodEnd);
  EXPECT_EQ(read.Length, token.size()) << token;
  EXPECT_EQ(strtodEnd, token.c_str() + token.size()) << token;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(read.Value), std::bit_cast<std::uint64_t>(reference)) << token;
  double general = 0;
  EXPECT_EQ(ParseReal(token.data(), token.data() + token.size(), general), token.data() + token.size()) << token;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(read.Value), std::bit_cast<std::uint64_t>(general)) << token;
}

struct PlainCase {
  const char* Text;
  Path Taken;
};

TEST(ParsePlainReal, ReadsAwkwardDecimalsAsStrtodDoes) {
  const PlainCase cases[] = {
      // The shapes solvers write.
      {"0", Path::Fast},
      {"-0", Path::Fast},
      {"+0.0", Path::Fast},
      {"1", Path::Fast},
      {"-1.", Path::Fast},
      {".5", Path::Fast},
      {"-.5e1", Path::Fast},
      {"12.5", Path::Fast},
      {"-49.031433079240664", Path::Fast},
      {"3.7791455722935905", Path::Fast},
      {"1.22621638593884", Path::Fast},
      {"1.4716615683586528e-17", Path::Fast},
      {"6.02214076E+23", Path::Fast},
      {"0.30000000000000004", Path::Fast},
      {"7.2057594037927933e16", Path::Fast},
      // Leading zeros, in the integer part and after the point.
      {"000123.5", Path::Fast},
      {"0.0036941726183328935", Path::Fast},
      {"-0.000012345678901234567", Path::Fast},
      {"0.00000000000000000000001", Path::Fast},
      {"-0.000000000000000000000000000000000000012345678901234567", Path::General},
      {"00.000", Path::Fast},
      // 15 to 20 significant digits; 19 is the most the fast path holds.
      {"123456789012345", Path::Fast},
      {"1234567890123456", Path::Fast},
      {"12345678901234567", Path::Fast},
      {"123456789012345678", Path::Fast},
      {"9999999999999999999", Path::Fast},
      {"1844674407370955161.5", Path::General},
      {"99999999999999999999", Path::General},
      {"0.12345678901234567890", Path::General},
      // Halfway between two doubles and next to it: exact ties round to even.
      {"9007199254740992", Path::Fast},
      {"9007199254740993", Path::Fast},
      {"9007199254740995", Path::Fast},
      {"18014398509481986", Path::Fast},
      {"9007199254740993.0", Path::Either},
      {"1.000000000000000111", Path::Fast},
      {"1.000000000000000112", Path::Fast},
      {"1.00000000000000011102230246251565404236316680908203125", Path::General},
      {"2.2250738585072011e-308", Path::General},
      // Exponents: Clinger's up to 22, the table's to 55, the rest general.
      {"1e22", Path::Fast},
      {"1e23", Path::Fast},
      {"9007199254740993e22", Path::Fast},
      {"1e-22", Path::Fast},
      {"3e-23", Path::Fast},
      {"1e55", Path::Fast},
      {"1e-55", Path::Fast},
      {"9.999999999999999999e55", Path::Fast},
      {"1e56", Path::General},
      {"1e-56", Path::General},
      {"1.7976931348623157e308", Path::General},
      {"4.9e-324", Path::General},
      {"1e999", Path::General},
      {"1e-400", Path::General},
      {"1e0005", Path::General},
      // Everything else that a real can be, or that is none.
      {"inf", Path::General},
      {"-nan", Path::General},
      {"0x1p3", Path::General},
      {"1.5e", Path::General},
      {"1.5e+", Path::General},
      {"1.0-2.0", Path::General},
      {"1.5x", Path::General},
      {"1,5", Path::General},
      {".", Path::General},
      {"-", Path::General},
      {"+-1", Path::General},
      {"--1", Path::General},
      {"-.e1", Path::General},
  };
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const Read read = ReadPlain(c.Text);
    if (c.Taken == Path::Fast) {
      EXPECT_TRUE(read.Taken);
    } else if (c.Taken == Path::General) {
      EXPECT_FALSE(read.Taken);
    }
    if (read.Taken) ExpectSameAsStrtod(c.Text, read);
  }
}

// Masks and digits, eight bytes at a time where SSE2 does it sixteen at a
// time: both forms give the same on every byte.
TEST(ParsePlainReal, FindsTokensAndDigitsAlikeInBothForms) {
  std::mt19937_64 random(64);
  const char alphabet[] = " \t\n\v\f\r\x1f\x08\x0e!/0123456789:.-+eE\x7f\x80\xb0\xb9\xff";
  for (int i = 0; i < 20000; ++i) {
    char window[64];
    for (char& c : window) c = alphabet[random() % (sizeof alphabet - 1)];
    const TokenMasks sse = MaskTokens(window);
    const TokenMasks words = MaskTokensInWords(window);
    ASSERT_EQ(sse.Space, words.Space);
    ASSERT_EQ(sse.Digits, words.Digits);
    for (int k = 0; k < 64; ++k) {
      ASSERT_EQ((sse.Space >> k) & 1, IsSpace(window[k]) ? 1u : 0u) << k;
      ASSERT_EQ((sse.Digits >> k) & 1, window[k] >= '0' && window[k] <= '9' ? 1u : 0u) << k;
    }
  }
  // Both forms read up to 16 bytes before the end and 8 after it.
  const std::string digits = "        1234567890123456        ";
  for (int count = 0; count <= 16; ++count) {
    const char* end = digits.data() + 24;
    EXPECT_EQ(plain_reals_detail::LastDigitsValue(end, count), plain_reals_detail::LastDigitsValueInWords(end, count));
    EXPECT_EQ(plain_reals_detail::LastDigitsValue(end, count),
              count == 0 ? 0 : std::stoull(digits.substr(24 - count, count)));
  }
}

// A token that runs past the 64 bytes in which it is found may go on.
TEST(ParsePlainReal, LeavesTokensLongerThanItsWindow) {
  const std::string longZeros = "0." + std::string(70, '0') + "1";
  EXPECT_FALSE(ReadPlain(longZeros).Taken);
  EXPECT_FALSE(ReadPlain("0." + std::string(61, '0') + "1").Taken);
}

// Random decimals of the shapes that solvers write, many of them 17 digits
// long and next to a tie: each one taken must be strtod's, and nearly all are
// taken.
TEST(ParsePlainReal, ReadsRandomDecimalsAsStrtodDoes) {
  std::mt19937_64 random(13);
  auto below = [&random](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  int taken = 0;
  const int total = 300000;
  char text[64];
  for (int i = 0; i < total; ++i) {
    if (i % 2 == 0) {
      // A double printed to as many digits as round-trips it, or fewer.
      const double d = std::ldexp(static_cast<double>(random() >> 11), below(120) - 60 - 53);
      std::snprintf(text, sizeof text, i % 4 == 0 ? "%.*g" : "%.*e", 12 + below(6), below(2) ? -d : d);
    } else {
      // Halfway between two doubles, to 17 to 19 digits.
      const double d = std::ldexp(static_cast<double>((random() >> 11) | 1), below(80) - 40 - 53);
      const long double half = (static_cast<long double>(d) + std::nextafter(d, 2 * d)) / 2;
      std::snprintf(text, sizeof text, "%.*Lg", 16 + below(3), half);
    }
    const Read read = ReadPlain(text);
    if (!read.Taken) continue;
    ++taken;
    ExpectSameAsStrtod(text, read);
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GT(taken, total * 99 / 100);
}

}  // namespace
