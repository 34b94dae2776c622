#include "mesh/number_syntax.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace {

constexpr std::int64_t Clamp = static_cast<std::int64_t>(IntegerClamp);
constexpr int NoMatch = -1;

struct IntegerCase {
  const char* Text;
  int Length;  // of the prefix read, NoMatch when none is an integer
  std::int64_t Value;
};

TEST(ParseInteger, ReadsTheLongestPrefixAsStrtolWithBaseZero) {
  const IntegerCase cases[] = {
      {"0", 1, 0},
      {"123", 3, 123},
      {"+123", 4, 123},
      {"-123", 4, -123},
      {"-0", 2, 0},
      {"010", 3, 8},
      {"-010", 4, -8},
      {"0x1A", 4, 26},
      {"0X1a", 4, 26},
      {"+0x10", 5, 16},
      {"-0x10", 5, -16},
      {"0xffffffff", 10, 4294967295},
      {"4294967295", 10, 4294967295},
      {"4294967296", 10, 4294967296},
      {"-2147483648", 11, -2147483648},
      // Longest prefix: the rest is left for the next read.
      {"08", 1, 0},
      {"0779", 3, 63},
      {"0x1.8", 3, 1},
      {"1.5", 1, 1},
      {"1e5", 1, 1},
      {"12abc", 2, 12},
      {"7-3", 1, 7},
      // Beyond every field's range the magnitude is clamped, never wrapped.
      {"99999999999999999999999999", 26, Clamp},
      {"-99999999999999999999999999", 27, -Clamp},
      {"0xFFFFFFFFFFFFFFFFFFFFFFFF", 26, Clamp},
      {"07777777777777777777777777", 26, Clamp},
      {"1099511627776", 13, Clamp},
      {"1099511627775", 13, Clamp - 1},
      // Fewer than 18 digits, with more text after them, are clamped alike.
      {"1099511627777 ", 13, Clamp},
      {"-45067946548948895 1", 18, -Clamp},
      // Nothing that an integer conversion accepts.
      {"", NoMatch, 0},
      {"-", NoMatch, 0},
      {"+", NoMatch, 0},
      {"+-1", NoMatch, 0},
      {"--1", NoMatch, 0},
      {"- 1", NoMatch, 0},
      {" 1", NoMatch, 0},
      {"x1", NoMatch, 0},
      {".5", NoMatch, 0},
      {"inf", NoMatch, 0},
      // "0x" begins a number that no hexadecimal digit completes: scanf
      // fails where strtol would read the 0.
      {"0x", NoMatch, 0},
      {"-0X", NoMatch, 0},
      {"0xg1", NoMatch, 0},
      {"0x+1", NoMatch, 0},
      {"0x.8", NoMatch, 0},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::int64_t value = 12345;
    const char* end = ParseInteger(c.Text, c.Text + std::strlen(c.Text), value);
    if (c.Length == NoMatch) {
      EXPECT_EQ(end, nullptr);
    } else {
      ASSERT_NE(end, nullptr);
      EXPECT_EQ(end - c.Text, c.Length);
      EXPECT_EQ(value, c.Value);
    }
  }
}

TEST(ParseInteger, StopsAtTheEndItIsGiven) {
  const char text[] = "12345";
  std::int64_t value = 0;
  EXPECT_EQ(ParseInteger(text, text + 3, value), text + 3);
  EXPECT_EQ(value, 123);
  const char hex[] = "0x1F";
  EXPECT_EQ(ParseInteger(hex, hex + 3, value), hex + 3);
  EXPECT_EQ(value, 1);
  // Cut after "0x", the number is unfinished, whatever follows the end.
  EXPECT_EQ(ParseInteger(hex, hex + 2, value), nullptr);
}

// Begins a real that the text does not complete: scanf fails although
// strtod reads a shorter prefix.
constexpr int Unfinished = -2;

struct RealCase {
  const char* Text;
  int Length;  // of the prefix read, NoMatch when none is a real, or Unfinished
};

// Every row must read the same prefix and the same bits as strtod, or be
// refused where C's scanf fails.
TEST(ParseReal, MatchesStrtodBitForBit) {
  const RealCase cases[] = {
      {"1", 1},
      {"-1", 2},
      {"+1", 2},
      {"-0", 2},
      {"1.", 2},
      {".5", 2},
      {"-.5", 3},
      {"+.5e1", 5},
      {"1e5", 3},
      {"1E+5", 4},
      {"1e-5", 4},
      {"0.1", 3},
      {"0.30000000000000004", 19},
      // Longest prefix.
      {"1.0-2.0", 3},
      {"2.5.5", 3},
      {"3,5", 1},
      {"1e5e5", 3},
      {"1e5.5", 3},
      {"00x1", 2},
      {"infx", 3},
      {"infinityi", 8},
      {"nan(1)(", 6},
      // Unfinished: an exponent without digits, an infinity cut short, an
      // unclosed or malformed payload, "0x" without a hexadecimal digit.
      {"1e", Unfinished},
      {"1E+", Unfinished},
      {"1e-x", Unfinished},
      {"-.5e", Unfinished},
      {"7.e+", Unfinished},
      {"infin", Unfinished},
      {"-INFINIT", Unfinished},
      {"nan(", Unfinished},
      {"nan(1", Unfinished},
      {"nan(a-b)", Unfinished},
      {"0x", Unfinished},
      {"-0X", Unfinished},
      {"0x.", Unfinished},
      {"0x.p1", Unfinished},
      {"0xg", Unfinished},
      {"0x1p", Unfinished},
      {"0x1.8P-", Unfinished},
      {"0x1p+x", Unfinished},
      // Hexadecimal reals of every shape.
      {"0x1F", 4},
      {"0X1f", 4},
      {"0x1.8p3", 7},
      {"-0X.8P-1", 8},
      {"+0x1P+4", 7},
      {"0x.8", 4},
      {"0x8.", 4},
      {"0x0", 3},
      {"-0x0p0", 6},
      {"0x1e", 4},
      {"0x1e+5", 4},
      {"0x1.8p3-2", 7},
      {"0x1.8.5", 5},
      {"0x1p3p", 5},
      {"0x1g", 3},
      {"0x0000000000000000000000001.8p0", 31},
      {"0x.0000000000000000000000008p-1", 31},
      {"0x123456789abcdef0123456789p-40", 31},
      {"0xffffffffffffffffff", 20},
      // Hexadecimal halfway cases: ties go to even, any digit below the
      // tie goes up, trailing zeros change nothing.
      {"0x1.00000000000008p0", 20},
      {"0x1.00000000000018p0", 20},
      {"0x1.000000000000080000001p0", 27},
      {"0x1.0000000000000800000000000000000p0", 37},
      {"0x1.00000000000007ffffffffp0", 28},
      {"0x20000000000001p0", 18},
      {"0x20000000000003p0", 18},
      // Hexadecimal subnormals, overflow and underflow.
      {"0x1p-1074", 9},
      {"0x1p-1075", 9},
      {"0x1.0000001p-1075", 17},
      {"0x1.8p-1074", 11},
      {"0x2.8p-1074", 11},
      {"0x3p-1076", 9},
      {"0x1p-1076", 9},
      {"0x1.fffffffffffffp-1023", 23},
      {"0x1.ffffffffffffe8p-1023", 24},
      {"0x1.ffffffffffffffp-1023", 24},
      {"-0x1p-1080", 10},
      {"0x1.fffffffffffffp1023", 22},
      {"0x1.fffffffffffff7ffp1023", 25},
      {"0x1.fffffffffffff8p1023", 23},
      {"0x1p1024", 8},
      {"-0x1p99999999999999999999", 25},
      {"0x1p-99999999999999999999", 25},
      {"0x0p99999999999999999999", 24},
      {"0x.00000000000000000000000000000000000000000001p+200", 52},
      // Infinity and NaN, any letter case.
      {"inf", 3},
      {"INF", 3},
      {"-Infinity", 9},
      {"+iNfInItY", 9},
      {"nan", 3},
      {"NaN", 3},
      {"-nan", 4},
      {"+NAN", 4},
      {"nan(123)", 8},
      {"NAN(0x7b)", 9},
      // Overflow and underflow.
      {"1e999", 5},
      {"-1e999", 6},
      {"1e5000000000000000000000", 24},
      {"1.7976931348623157e308", 22},
      {"1.7976931348623158e308", 22},
      {"1.7976931348623159e308", 22},
      {"1e-400", 6},
      {"-1e-400", 7},
      {"1e-99999999999999999999", 23},
      {"0e999999999", 11},
      {"4.9e-324", 8},
      {"2.4703282292062327e-324", 23},
      {"2.4703282292062328e-324", 23},
      {"1e-310", 6},
      {"2.2250738585072011e-308", 23},
      {"2.2250738585072014e-308", 23},
      // Halfway cases and long inputs.
      {"9007199254740993", 16},
      {"9007199254740993.0000000000000000000001", 39},
      {"9007199254740995", 16},
      {"1.00000000000000011102230246251565404236316680908203125", 55},
      {"1.00000000000000011102230246251565404236316680908203126", 55},
      {"123456789012345678901234567890", 30},
      {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000001", 83},
      {"7.2057594037927933e16", 21},
      // Nothing that a real conversion accepts.
      {"", NoMatch},
      {".", NoMatch},
      {"-", NoMatch},
      {"+", NoMatch},
      {"+-1", NoMatch},
      {"-+1", NoMatch},
      {"++1", NoMatch},
      {"e5", NoMatch},
      {".e5", NoMatch},
      {" 1", NoMatch},
      {"in", NoMatch},
      {"x", NoMatch},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.Text);
    double value = 12345.0;
    const char* end = ParseReal(c.Text, c.Text + std::strlen(c.Text), value);
    char* strtodEnd = nullptr;
    double reference = std::strtod(c.Text, &strtodEnd);
    if (c.Length == NoMatch) {
      EXPECT_EQ(end, nullptr);
      EXPECT_TRUE(c.Text[0] == ' ' || strtodEnd == c.Text);
      continue;
    }
    if (c.Length == Unfinished) {
      EXPECT_EQ(end, nullptr);
      EXPECT_GT(strtodEnd, c.Text);
      continue;
    }
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end - c.Text, c.Length);
    EXPECT_EQ(strtodEnd - c.Text, c.Length);
#ifdef _WIN32
    // MinGW's strtod takes a payload from the "1" of an unclosed "nan(1" that
    // it does not consume; the program reads the "nan" alone, as glibc does.
    if (std::strcmp(c.Text, "nan(1") == 0) continue;
#endif
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(reference));
  }
}

// Reals as case files hold them, many digits long and near the points where
// rounding turns: every one must read the same prefix and bits as strtod.
TEST(ParseReal, MatchesStrtodOnRandomDecimals) {
  std::mt19937_64 random(20261216);
  auto below = [&random](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  const char* const formats[] = {"%.*g", "%.*e", "%.*f"};
  char text[512];
  int checked = 0;
  for (int i = 0; i < 200000; ++i) {
    switch (i % 4) {
      case 0: {  // a double of any size printed to 1 to 20 digits
        const double magnitude = std::ldexp(static_cast<double>(random() >> 11), below(200) - 100 - 53);
        std::snprintf(text, sizeof text, formats[below(3)], below(20) + 1, below(2) ? -magnitude : magnitude);
        break;
      }
      case 1: {  // close to halfway between two doubles, to 17 to 21 digits
        const double d = std::ldexp(static_cast<double>((random() >> 11) | 1), below(120) - 60 - 53);
        const long double half = (static_cast<long double>(d) + std::nextafter(d, 2 * d)) / 2;
        std::snprintf(text, sizeof text, "%.*Lg", below(5) + 17, half);
        break;
      }
      case 2: {  // digits, a point and an exponent, each there or not
        std::string made = below(2) ? "-" : "";
        for (int k = below(12); k > 0; --k) made += static_cast<char>('0' + below(10));
        if (below(4)) made += '.';
        for (int k = below(22); k > 0; --k) made += static_cast<char>('0' + below(10));
        if (below(3) == 0) {
          made += below(2) ? 'e' : 'E';
          if (below(3) == 0) made += below(2) ? '+' : '-';
          made += std::to_string(below(40));
        }
        std::snprintf(text, sizeof text, "%s", made.c_str());
        break;
      }
      default: {  // an integer of up to 20 digits times a power of ten
        const std::uint64_t m = random() >> below(64);
        std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(m), below(61) - 30);
        break;
      }
    }
    // Behind the number: a blank, or a byte that no real takes.
    std::string withTail = text;
    withTail += below(2) ? ' ' : '_';
    double value = 12345.0;
    const char* end = ParseReal(withTail.data(), withTail.data() + withTail.size(), value);
    char* strtodEnd = nullptr;
    const double reference = std::strtod(withTail.c_str(), &strtodEnd);
    if (strtodEnd == withTail.c_str()) {
      ASSERT_EQ(end, nullptr) << text;
      continue;
    }
    ASSERT_NE(end, nullptr) << text;
    ASSERT_EQ(end, strtodEnd) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(reference)) << text;
    ++checked;
  }
  EXPECT_GT(checked, 190000);
}

TEST(ParseReal, GivesTheEdgeValuesStrtodGives) {
  auto read = [](const char* text) {
    double value = 12345.0;
    EXPECT_NE(ParseReal(text, text + std::strlen(text), value), nullptr) << text;
    return value;
  };
  EXPECT_EQ(read("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(read("-1e999"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(std::bit_cast<std::uint64_t>(read("-1e-400")), std::uint64_t{1} << 63);
  EXPECT_EQ(read("4.9e-324"), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(read("1.7976931348623158e308"), std::numeric_limits<double>::max());
  EXPECT_TRUE(std::isnan(read("nAn")));
}

// Values written out, so that a platform's strtod that got them wrong could
// not hide the same fault here.
TEST(ParseReal, GivesTheHexadecimalValuesOfC) {
  auto read = [](const char* text) {
    double value = 12345.0;
    EXPECT_EQ(ParseReal(text, text + std::strlen(text), value), text + std::strlen(text)) << text;
    return value;
  };
  const double ulp = std::ldexp(1.0, -52);
  EXPECT_EQ(read("0x1F"), 31.0);
  EXPECT_EQ(read("0x1.8p3"), 12.0);
  EXPECT_EQ(read("-0X.8P-1"), -0.25);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(read("-0x0")), std::uint64_t{1} << 63);
  EXPECT_EQ(read("0x1.00000000000008p0"), 1.0);
  EXPECT_EQ(read("0x1.00000000000018p0"), 1.0 + 2 * ulp);
  EXPECT_EQ(read("0x1.000000000000080000001p0"), 1.0 + ulp);
  EXPECT_EQ(read("0x1p-1074"), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(read("0x1p-1075"), 0.0);
  EXPECT_EQ(read("0x1.0000001p-1075"), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(read("0x1.8p-1074"), 2 * std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(read("0x1.fffffffffffffp-1023"), std::numeric_limits<double>::min());
  EXPECT_EQ(read("0x1.fffffffffffffp1023"), std::numeric_limits<double>::max());
  EXPECT_EQ(read("0x1.fffffffffffff8p1023"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(read("-0x1p1024"), -std::numeric_limits<double>::infinity());
}

// Hexadecimal reals as "%a" and hand edits write them, with up to 20 digits,
// many a tie or next to one, across the whole range of exponents.
TEST(ParseReal, MatchesStrtodOnRandomHexadecimalReals) {
  std::mt19937_64 random(20261217);
  auto below = [&random](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  const char* const digits = "0123456789abcdefABCDEF";
  for (int i = 0; i < 100000; ++i) {
    std::string text = below(4) == 0 ? "-0x" : "0x";
    if (i % 2 == 0) {
      // A 53-bit significand with a tail: a tie, just below or above one.
      char head[32];
      std::snprintf(head, sizeof head, "%014llx", static_cast<unsigned long long>(random() >> 11));
      text += std::string(head, 1) + "." + (head + 1);
      const char* const tails[] = {"8", "8000001", "7fff", "80", "", "f", "1"};
      text += tails[below(7)];
    } else {
      for (int k = below(12); k > 0; --k) text += digits[below(22)];
      if (below(3)) text += '.';
      for (int k = below(12); k > 0; --k) text += digits[below(22)];
      if (text.back() == 'x' || text.back() == '.') text += digits[below(22)];
    }
    if (below(5)) {
      text += below(2) ? 'p' : 'P';
      const int power = below(2300) - 1150;
      text += power < 0 ? "-" : below(2) ? "+" : "";
      text += std::to_string(std::abs(power));
    }
    text += ' ';
    double value = 12345.0;
    const char* end = ParseReal(text.data(), text.data() + text.size(), value);
    char* strtodEnd = nullptr;
    const double reference = std::strtod(text.c_str(), &strtodEnd);
    ASSERT_EQ(end, strtodEnd) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(reference)) << text;
  }
}

TEST(ParseReal, StopsAtTheEndItIsGiven) {
  const char text[] = "1.25e3";
  double value = 0;
  EXPECT_EQ(ParseReal(text, text + 4, value), text + 4);
  EXPECT_EQ(value, 1.25);
  const char plus[] = "+7";
  EXPECT_EQ(ParseReal(plus, plus + 1, value), nullptr);
}

}  // namespace
