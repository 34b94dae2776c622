#include "mesh/plain_reals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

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
      // As Fortran and C write exponents: %15.7E, %23.15E, %e, %.9g, %.17g.
      {"1.2228110E+00", Path::Fast},
      {"-9.9999999E-01", Path::Fast},
      {"0.0000000E+00", Path::Fast},
      {"-1.234567890123457E+02", Path::Fast},
      {"-3.5e-07", Path::Fast},
      {"1E5", Path::Fast},
      {"1.E5", Path::Fast},
      {"1e+5", Path::Fast},
      {"2.5E-0", Path::Fast},
      {"7e+000", Path::Fast},
      {"1.23456789e-05", Path::Fast},
      {"1.2345678901234567e+15", Path::Fast},
      {"9.999999999999999999E-37", Path::Fast},
      {"1234567890123456789e-36", Path::Fast},
      {"1.0E+100", Path::General},
      {"-1.5E-101", Path::General},
      {"1.5E+", Path::General},
      {"1.5e-", Path::General},
      {"1.5e+-5", Path::General},
      {"1.5ee5", Path::General},
      {"1.5E5.0", Path::General},
      {"1.5E+0x", Path::General},
      {"1.5D+00", Path::General},
      {"e5", Path::General},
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

// The token, padded as the cursor hands it over, scanned alone.
bool ScanPlain(const std::string& token, PlainDecimal& decimal) {
  std::string text = std::string(PlainReadBefore, '7') + token + ' ';
  text.resize(PlainReadBefore + PlainReadAfter, '7');
  const char* first = text.data() + PlainReadBefore;
  const TokenMasks masks = MaskTokens(first);
  return ScanPlainRealToken(first, std::countr_zero(masks.Space), masks.Digits, decimal);
}

struct ScanCase {
  const char* Text;
  bool Taken;
  std::uint64_t Significand;
  int Power;
  bool Negative;
};

// The scanner gives the token's digits, without its point, and the power of
// ten that the point and the exponent make; the powers stop at the table's.
TEST(ScanPlainReal, GivesTheDigitsAndThePowerOfTen) {
  const ScanCase cases[] = {
      {"0", true, 0, 0, false},
      {"-0.0", true, 0, -1, true},
      {"+7", true, 7, 0, false},
      {".5", true, 5, -1, false},
      {"12.", true, 12, 0, false},
      {"-49.031433079240664", true, 49031433079240664, -15, true},
      {"1.2274441082322889", true, 12274441082322889, -16, false},
      {"0.123456789012345678", true, 123456789012345678, -18, false},
      {"12.34567890123456789", true, 1234567890123456789, -17, false},
      {"9999999999999999999", true, 9999999999999999999u, 0, false},
      {"000123.5", true, 1235, -1, false},
      {"-0.000012345678901234567", true, 12345678901234567, -21, true},
      {"1.5E-3", true, 15, -4, false},
      {"-.5e+1", true, 5, 0, true},
      // The table's ends: the lowest and highest powers that any token
      // reaches, whatever its digits and its exponent of up to three digits.
      {"1e-55", true, 1, -55, false},
      {"0.000000000000000000000001e-31", true, 1, -55, false},
      {"9999999999999999999e55", true, 9999999999999999999u, 55, false},
      {"1000e52", true, 1000, 52, false},
      {"1e-56", false, 0, 0, false},
      {"1e56", false, 0, 0, false},
      {"0.1e-55", false, 0, 0, false},
      {"1e999", false, 0, 0, false},
      {"1e0001", false, 0, 0, false},
      // More than 19 digits, and shapes of other kinds.
      {"12345678901234567890", false, 0, 0, false},
      {"1.2345678901234567890", false, 0, 0, false},
      {"0.0000000000000000000000001", false, 0, 0, false},
      {".", false, 0, 0, false},
      {"-", false, 0, 0, false},
      {"1.5e", false, 0, 0, false},
      {"1.2.3", false, 0, 0, false},
      {"inf", false, 0, 0, false},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.Text);
    PlainDecimal decimal{};
    ASSERT_EQ(ScanPlain(c.Text, decimal), c.Taken);
    if (!c.Taken) continue;
    EXPECT_EQ(decimal.Significand, c.Significand);
    EXPECT_EQ(decimal.Power, c.Power);
    EXPECT_EQ(decimal.Negative, c.Negative);
  }
}

// Random tokens of the common shape, an integer part and a fraction of 1 to
// 19 digits in all, with an exponent of 1 to 3 digits or none: the digits
// gathered from one register, the point taken out, are the digits written,
// in both forms, and the power is the exponent's less the fraction's digits,
// wherever it lies within the table.
TEST(ScanPlainReal, GathersTheDigitsOfEveryCommonShape) {
  using plain_reals_detail::HighestPower;
  using plain_reals_detail::LowestPower;
  std::mt19937_64 random(27);
  for (int i = 0; i < 200000; ++i) {
    const int count = 1 + static_cast<int>(random() % 19);
    const int intLength = static_cast<int>(random() % static_cast<std::uint64_t>(count + 1));
    const int fracLength = count - intLength;
    const bool hasPoint = fracLength > 0 || random() % 2 == 0;
    std::string digits;
    for (int k = 0; k < count; ++k) digits += static_cast<char>('0' + random() % 10);
    std::string token(random() % 3 == 0 ? "-" : "");
    token.append(digits, 0, static_cast<std::size_t>(intLength));
    if (hasPoint) token += '.';
    token.append(digits, static_cast<std::size_t>(intLength));
    int exponent = 0;
    if (random() % 3 != 0) {
      const int exponentDigits = 1 + static_cast<int>(random() % 3);
      std::string text;
      for (int k = 0; k < exponentDigits; ++k) text += static_cast<char>('0' + random() % (k == 0 ? 6 : 10));
      const char* const signs[] = {"", "+", "-"};
      const char* const sign = signs[random() % 3];
      token += random() % 2 == 0 ? 'e' : 'E';
      token += sign;
      token += text;
      exponent = (*sign == '-' ? -1 : 1) * std::stoi(text);
    }
    SCOPED_TRACE(token);
    PlainDecimal decimal{};
    const int power = exponent - fracLength;
    ASSERT_EQ(ScanPlain(token, decimal), power >= LowestPower && power <= HighestPower);
    if (power < LowestPower || power > HighestPower) continue;
    ASSERT_EQ(decimal.Significand, std::stoull(digits));
    ASSERT_EQ(decimal.Power, power);
    ASSERT_EQ(decimal.Negative, token[0] == '-');
    std::string text(24, '9');
    text.append(token, token[0] == '-' ? 1 : 0);
    text.append(24, '9');
    ASSERT_EQ(plain_reals_detail::PointedDigitsValue(text.data() + 24, intLength, fracLength, hasPoint),
              plain_reals_detail::PointedDigitsValueInWords(text.data() + 24, intLength, fracLength, hasPoint));
  }
}

// The double of significand * 10^power as strtod makes it.
double StrtodOf(std::uint64_t significand, int power) {
  const std::string text = std::to_string(significand) + "e" + std::to_string(power);
  return std::strtod(text.c_str(), nullptr);
}

void ExpectConversion(std::uint64_t significand, int power, bool negative) {
  SCOPED_TRACE(std::to_string(significand) + "e" + std::to_string(power));
  double value = 12345.0;
  if (!ConvertPlainDecimal(PlainDecimal{significand, power, negative}, value)) {
    EXPECT_EQ(value, 12345.0);
    return;
  }
  const double reference = negative ? -StrtodOf(significand, power) : StrtodOf(significand, power);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(reference));
  // The product with the table's high half alone gives what the whole
  // product gives.
  double wide = 0.0;
  if (significand != 0 && plain_reals_detail::ScaleExactlyWide(significand, power, wide)) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(std::abs(value)), std::bit_cast<std::uint64_t>(wide));
  }
}

// The conversion alone, on every power of the table: the ends of the
// significands, exact ties, and random ones of every length. Each result it
// gives is strtod's; it leaves hardly any.
TEST(ConvertPlainDecimal, GivesTheNearestDoubleOnEveryPowerOfTheTable) {
  using plain_reals_detail::HighestPower;
  using plain_reals_detail::LowestPower;
  const std::uint64_t edges[] = {0,
                                 1,
                                 9,
                                 (std::uint64_t{1} << 53) - 1,
                                 (std::uint64_t{1} << 53) + 1,
                                 (std::uint64_t{1} << 54) + 2,
                                 9999999999999999999u,
                                 ~std::uint64_t{0}};
  for (int power = LowestPower; power <= HighestPower; ++power)
    for (const std::uint64_t significand : edges) ExpectConversion(significand, power, power % 2 != 0);
  std::mt19937_64 random(55);
  int left = 0;
  const int total = 400000;
  for (int i = 0; i < total; ++i) {
    const std::uint64_t significand = random() >> (random() % 64);
    const int power = LowestPower + static_cast<int>(random() % (HighestPower - LowestPower + 1));
    double value;
    if (!ConvertPlainDecimal(PlainDecimal{significand, power, false}, value)) ++left;
    ExpectConversion(significand, power, false);
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_LT(left, total / 1000);
}

// The short conversion, for significands of up to 15 digits: one
// multiplication or division by an exact power of ten within 10^22, and the
// full conversion beyond; strtod's double either way.
TEST(ConvertShortPlainDecimal, GivesTheNearestDoubleForUpToFifteenDigits) {
  using plain_reals_detail::HighestPower;
  using plain_reals_detail::LowestPower;
  const std::uint64_t edges[] = {0, 1, 9, 12228110, 99999999, 999999999999999, (std::uint64_t{1} << 49) + 1};
  std::mt19937_64 random(15);
  for (int power = LowestPower; power <= HighestPower; ++power) {
    for (int i = 0; i < 3000 + 7; ++i) {
      const std::uint64_t significand = i < 7 ? edges[i] : random() % 1'000'000'000'000'000 >> (random() % 48);
      const bool negative = i % 2 != 0;
      SCOPED_TRACE(std::to_string(significand) + "e" + std::to_string(power));
      double value = 12345.0;
      ASSERT_TRUE(ConvertShortPlainDecimal(PlainDecimal{significand, power, negative}, value));
      const double reference = negative ? -StrtodOf(significand, power) : StrtodOf(significand, power);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(reference));
    }
  }
}

// The layout of one token, learned by scanning it, and the next token
// checked against it, both padded as the cursor hands them over.
PlainLayout LayoutOf(const std::string& token) {
  std::string text = std::string(PlainReadBefore, '7') + token + ' ';
  text.resize(PlainReadBefore + PlainReadAfter, '7');
  const char* first = text.data() + PlainReadBefore;
  const TokenMasks masks = MaskTokens(first);
  PlainDecimal decimal;
  PlainLayout layout;
  ScanPlainRealToken(first, std::countr_zero(masks.Space), masks.Digits, decimal, layout);
  return layout;
}

bool ScanLike(const PlainLayout& layout, const std::string& token, PlainDecimal& decimal) {
  std::string text = std::string(PlainReadBefore, '7') + token + ' ';
  text.resize(PlainReadBefore + PlainReadAfter, '7');
  const char* first = text.data() + PlainReadBefore;
  const TokenMasks masks = MaskTokens(first);
  return ScanPlainRealLike(layout, first, std::countr_zero(masks.Space), masks.Digits, decimal);
}

// A token checked against the layout of the one before it: taken only where
// it has that layout, and then read as the scanner reads it.
TEST(ScanPlainRealLike, TakesTheTokensOfTheLastLayoutAlone) {
  struct LikeCase {
    const char* Last;
    const char* Token;
    bool Taken;
  };
  const LikeCase cases[] = {
      // Fortran's %15.7E: signs of the real and of the exponent vary.
      {"1.2228110E+00", "-3.5000000E-07", true},
      {"-1.2228110E+00", "0.0000000E+00", true},
      {"1.2228110E+00", "1.2228110e+01", true},
      {"1.2228110E+00", "+9.9999999E+99", false},  // beyond the powers of the table
      {"1.2228110E+00", "1.2228110E+0", false},
      {"1.2228110E+00", "12.228110E+00", false},
      {"1.2228110E+00", "1.2228110D+00", false},
      {"1.2228110E+00", "1.2228110E*00", false},
      {"1.2228110E+00", "1,2228110E+00", false},
      {"1.2228110E+00", "1.2228110E0000", false},
      {"1.22281100E+00", "1.2228110E+000", false},
      // The same digits in the same places, other bytes between them.
      {"12.5", "12e5", false},
      {"12e5", "12.5", false},
      {"1E5", "1E+5", false},
      {"1E5", "7e9", true},
      {"1e+5", "1e-5", true},
      // Without an exponent, as %.17g and %.9g write.
      {"49.031433079240664", "-12.274441082322889", true},
      {"49.031433079240664", "4.9031433079240664", false},
      {"0.5", "-0.7", true},
      {"123", "-456", true},
      {"123", "45.", false},
      // Nothing learned: a token of another shape, and an empty one.
      {"1.5.5", "1.5", false},
      {"12345678901234567890", "-", false},
      {"1.5", "-", false},
      {"1.5", "+", false},
  };
  for (const LikeCase& c : cases) {
    SCOPED_TRACE(std::string(c.Last) + " then " + c.Token);
    PlainDecimal like{}, scanned{};
    ASSERT_EQ(ScanLike(LayoutOf(c.Last), c.Token, like), c.Taken);
    if (!c.Taken) continue;
    ASSERT_TRUE(ScanPlain(c.Token, scanned));
    EXPECT_EQ(like.Significand, scanned.Significand);
    EXPECT_EQ(like.Power, scanned.Power);
    EXPECT_EQ(like.Negative, scanned.Negative);
  }
  // Random reals as fixed formats write them, each checked against the one
  // before: taken whenever the layouts agree, and read as the scanner reads.
  std::mt19937_64 random(19);
  const char* const formats[] = {"%.7E", "%.15E", "%.8e", "%.16g", "%.8f"};
  for (const char* format : formats) {
    std::string last;
    int taken = 0;
    for (int i = 0; i < 20000; ++i) {
      const double d = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 40) - 20 - 53);
      char text[64];
      std::snprintf(text, sizeof text, format, random() % 2 ? -d : d);
      SCOPED_TRACE(last + " then " + text);
      PlainDecimal like{}, scanned{};
      const bool scannedTaken = ScanPlain(text, scanned);
      if (ScanLike(LayoutOf(last), text, like)) {
        ++taken;
        ASSERT_TRUE(scannedTaken);
        ASSERT_EQ(like.Significand, scanned.Significand);
        ASSERT_EQ(like.Power, scanned.Power);
        ASSERT_EQ(like.Negative, scanned.Negative);
      }
      last = text;
    }
    if (std::string(format).find_first_of("Ee") != std::string::npos) {
      EXPECT_GT(taken, 20000 * 9 / 10) << format;
    }
  }
}

// Each entry of the table against exact arithmetic: 10^q as its 128 bits
// times 2^Exponent, exact for q >= 0 and above by less than one unit of the
// low word for q < 0. Every significand of 1 to 2^64 - 1 times any of them
// is a normal double: the conversion makes no subnormals and no infinities.
TEST(PlainRealsTable, HoldsEveryPowerExactlyAndMakesOnlyNormalDoubles) {
  // Little-endian 32-bit limbs, enough for 2^(128 + 255) and 10^55 * 2^128.
  using Big = std::vector<std::uint64_t>;
  auto multiply = [](Big a, std::uint64_t factor) {
    std::uint64_t carry = 0;
    for (std::uint64_t& limb : a) {
      const std::uint64_t product = limb * factor + carry;
      limb = product & 0xFFFFFFFF;
      carry = product >> 32;
    }
    while (carry != 0) {
      a.push_back(carry & 0xFFFFFFFF);
      carry >>= 32;
    }
    return a;
  };
  auto shifted = [&multiply](Big a, int bits) {
    for (; bits >= 16; bits -= 16) a = multiply(a, std::uint64_t{1} << 16);
    return multiply(a, std::uint64_t{1} << bits);
  };
  auto compare = [](Big a, Big b) {
    while (!a.empty() && a.back() == 0) a.pop_back();
    while (!b.empty() && b.back() == 0) b.pop_back();
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t k = a.size(); k-- > 0;)
      if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    return 0;
  };
  using plain_reals_detail::PowersOfTen;
  for (int q = plain_reals_detail::LowestPower; q <= plain_reals_detail::HighestPower; ++q) {
    SCOPED_TRACE(q);
    const plain_reals_detail::PowerOfTen& ten = PowersOfTen[static_cast<std::size_t>(q - plain_reals_detail::LowestPower)];
    ASSERT_NE(ten.High >> 63, 0u);
    const Big entry{ten.Low & 0xFFFFFFFF, ten.Low >> 32, ten.High & 0xFFFFFFFF, ten.High >> 32};
    Big power{1};
    for (int k = 0; k < std::abs(q); ++k) power = multiply(power, 10);
    if (q >= 0) {
      // entry * 2^Exponent == 10^q.
      if (ten.Exponent >= 0) {
        EXPECT_EQ(compare(shifted(entry, ten.Exponent), power), 0);
      } else {
        EXPECT_EQ(compare(entry, shifted(power, -ten.Exponent)), 0);
      }
    } else {
      // (entry - 1) * 10^-q < 2^-Exponent < entry * 10^-q.
      ASSERT_GT(-ten.Exponent, 0);
      Big below = entry;
      ASSERT_NE(below[0], 0u);
      below[0] -= 1;
      const Big two = shifted(Big{1}, -ten.Exponent);
      Big scaledBelow = below;
      Big scaledEntry = entry;
      for (int k = 0; k < -q; ++k) {
        scaledBelow = multiply(scaledBelow, 10);
        scaledEntry = multiply(scaledEntry, 10);
      }
      EXPECT_LT(compare(scaledBelow, two), 0);
      EXPECT_GT(compare(scaledEntry, two), 0);
    }
  }
  // The extremes of the conversion: the smallest significand at the lowest
  // power and the largest at the highest stay normal and finite.
  double smallest = 0.0, largest = 0.0;
  ASSERT_TRUE(ConvertPlainDecimal(PlainDecimal{1, plain_reals_detail::LowestPower, false}, smallest));
  ASSERT_TRUE(ConvertPlainDecimal(PlainDecimal{~std::uint64_t{0}, plain_reals_detail::HighestPower, false}, largest));
  EXPECT_EQ(std::fpclassify(smallest), FP_NORMAL);
  EXPECT_EQ(std::fpclassify(largest), FP_NORMAL);
  EXPECT_EQ(smallest, 1e-55);
  EXPECT_EQ(largest, StrtodOf(~std::uint64_t{0}, plain_reals_detail::HighestPower));
}

}  // namespace
