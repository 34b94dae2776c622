/*
 * Checks that a text cursor reads the same numbers, ends with the same status and reports the same
 * line however its buffer and line-count stride are sized. Each test puts a text in a temporary
 * file, starts a cursor on it and reads token by token until one is no number or the file ends.
 * The block and line tests share one loop that records the whole reading for comparison; the
 * others step the cursor by hand to mix integers with reals or to look at the buffer and the
 * token's text. A rejected token's line and text are asked for right after the read that failed on
 * it, while the cursor still stands there.
 */
#include "mesh/text_cursor.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "temporary_file.h"

namespace {

// Values are kept as bit patterns because a nan is unequal to itself as a double, and 0.0 would
// pass for -0.0.
struct Reading {
  std::vector<std::uint64_t> Bits;  // of every real read
  TokenStatus Last;                 // the status that ended the reading
  std::uint64_t Line;               // where the cursor stood then
};

Reading ReadAllReals(const std::string& text, std::size_t blockSize,
                     std::size_t countStride = DefaultCountStride) {
  std::FILE* file = TemporaryFile(text);
  TextCursor cursor;
  StartCursor(cursor, file, blockSize, countStride);
  Reading reading;
  double value;
  // The status is stored on every pass, so the one that ends the loop remains in Last, even when
  // the first read already fails.
  while ((reading.Last = ReadReal(cursor, value)) == TokenStatus::Number)
    reading.Bits.push_back(std::bit_cast<std::uint64_t>(value));
  // At the end of the file there is no token to locate, so the line comes from the text's end
  // instead of a token's start.
  reading.Line = reading.Last == TokenStatus::EndOfFile ? LastLine(cursor) : LineAt(cursor, cursor.TokenStart);
  std::fclose(file);
  return reading;
}

// Numbers of every length from 1 to 25 bytes, with white space of every kind,
// so that with a small buffer every token boundary falls on a refill somewhere.
std::string MixedText() {
  // 1e-400 and 1e999 lie outside a double's range and 9007199254740993 is 2^53 + 1, which no
  // double holds exactly; these, inf and -nan must still count as numbers, or the reading would
  // end early.
  const char* tokens[] = {"1",          "-2.5",         "+.75e1",        "1.0-2.0",      "inf",
                          "-nan",       "123456789.25", "0.5E-0",        "6.02214076e23", "9007199254740993",
                          "1e-400",     "1e999",        "7.",            "2e-3",           "3.1415926535897932385"};
  const char* spaces[] = {" ", "\n", "\r\n", "\t", "  \v\f ", "\n\n"};
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text += tokens[i % 15];
    text += spaces[i % 6];
  }
  // The closing word is no real, so a complete reading ends in NotNumber; an earlier stop shows in
  // the count of values.
  return text + "end";
}

TEST(TextCursor, ReadsAlikeWhereverTheBlocksEnd) {
  const std::string text = MixedText();
  const Reading whole = ReadAllReals(text, DefaultBlockSize);
  // The token with two reals has index 3 of 15, so it comes at i = 3, 18, ..., 393: 27 times,
  // which makes 427 values.
  ASSERT_EQ(whole.Last, TokenStatus::NotNumber);
  // "1.0-2.0" is two reals.
  ASSERT_EQ(whole.Bits.size(), 400u + 400u / 15 + 1);
  for (std::size_t shift = 0; shift < 40; ++shift) {
    SCOPED_TRACE(shift);
    // The leading blanks move every token against the block ends and the stride changes with them;
    // as they hold no line break, the expected line stays the same.
    const Reading reading = ReadAllReals(std::string(shift, ' ') + text, 4 * TokenReserve, 2 * TokenReserve + shift);
    EXPECT_EQ(reading.Bits, whole.Bits);
    EXPECT_EQ(reading.Last, whole.Last);
    EXPECT_EQ(reading.Line, whole.Line);
  }
}

TEST(TextCursor, CountsLinesAcrossRefills) {
  std::string text;
  for (int line = 1; line < 5000; ++line) text += std::to_string(line) + (line % 2 ? "\r\n" : "\n");
  // Counts due at every refill, several within a block, and once per block.
  const std::size_t sizes[][2] = {{2 * TokenReserve, 2 * TokenReserve}, {4096, 300}, {4096, DefaultCountStride}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size[1]);
    const Reading words = ReadAllReals(text + "  word\n", size[0], size[1]);
    EXPECT_EQ(words.Last, TokenStatus::NotNumber);
    EXPECT_EQ(words.Bits.size(), 4999u);
    EXPECT_EQ(words.Line, 5000u);
  }

  struct EndCase {
    std::string Text;
    std::uint64_t Line;
  };
  const EndCase ends[] = {{"", 1},   {"\n", 1},      {"1", 1},    {"1\n", 1},   {"1\n2", 2},
                          {"1\n2\n", 2}, {"1\n\n", 2}, {"1\r\n", 1}, {text, 4999}, {text + " ", 5000}};
  for (const EndCase& end : ends) {
    SCOPED_TRACE(end.Text.size());
    const Reading reading = ReadAllReals(end.Text, 2 * TokenReserve);
    EXPECT_EQ(reading.Last, TokenStatus::EndOfFile);
    EXPECT_EQ(reading.Line, end.Line);
  }
}

// Tokens longer than the buffer make it grow and still read whole.
TEST(TextCursor, ReadsTokensLongerThanTheBuffer) {
  // The digits alone make 1e600, beyond a double, so only a token read through to its exponent
  // gives 1e10.
  const std::string longReal = std::string("1").append(600, '0') + "e-590";      // 1e10
  // A leading zero makes the integer octal: 17 is 8 + 7 = 15, and the digits that count come last.
  const std::string longOctal = std::string(700, '0') + "17";              // 15
  const std::string longWord = std::string("+").append(900, 'q');
  std::FILE* file = TemporaryFile(std::string(250, ' ') + longReal + " " + longOctal + "\n5 " + longWord);
  TextCursor cursor;
  StartCursor(cursor, file, 2 * TokenReserve);
  double real = 0;
  std::int64_t integer = 0;
  ASSERT_EQ(ReadReal(cursor, real), TokenStatus::Number);
  EXPECT_EQ(real, 1e10);
  ASSERT_EQ(ReadInteger(cursor, integer), TokenStatus::Number);
  EXPECT_EQ(integer, 15);
  ASSERT_EQ(ReadInteger(cursor, integer), TokenStatus::Number);
  EXPECT_EQ(integer, 5);
  ASSERT_EQ(ReadReal(cursor, real), TokenStatus::NotNumber);
  EXPECT_EQ(LineAt(cursor, cursor.TokenStart), 2u);
  // The shown text is cut at 40 bytes, the sign and 39 letters, before the dots.
  EXPECT_EQ(TokenText(cursor), std::string("+").append(39, 'q') + "...");
  std::fclose(file);
}

// Memory stays at the buffer's size for a junk token of any length (a file of
// NUL bytes): what follows a byte that no number holds is never loaded.
TEST(TextCursor, LoadsNoJunkTokenWhole) {
  for (const char junk : {'\0', '#', '\xFF'}) {
    SCOPED_TRACE(static_cast<int>(junk));
    std::FILE* file = TemporaryFile("1\n12" + std::string(100'000, junk));
    TextCursor cursor;
    StartCursor(cursor, file, 2 * TokenReserve);
    std::int64_t integer = 0;
    ASSERT_EQ(ReadInteger(cursor, integer), TokenStatus::Number);
    // The junk touches the 12 with no space between, yet the number ends there and the junk is
    // left as the next token.
    ASSERT_EQ(ReadInteger(cursor, integer), TokenStatus::Number);
    EXPECT_EQ(integer, 12);
    double real = 0;
    ASSERT_EQ(ReadReal(cursor, real), TokenStatus::NotNumber);
    EXPECT_EQ(cursor.Capacity, 2 * TokenReserve);
    EXPECT_EQ(LineAt(cursor, cursor.TokenStart), 2u);
    // Of the junk 40 bytes are shown, then three dots: 43 characters for '#', which prints as
    // itself, and 163 for the others, each written as four like \x00.
    EXPECT_EQ(TokenText(cursor).size(), 40 * (junk == '#' ? 1 : 4) + 3);
    std::fclose(file);
  }
}

TEST(TextCursor, ShowsTheTokenPrintably) {
  struct Case {
    std::string Text;
    std::string Shown;
  };
  // Forty bytes are shown whole and the forty-first brings the dots. Unprintable bytes become hex,
  // while quote and backslash stay as they are. The explicit lengths keep the NUL inside its
  // string.
  const Case cases[] = {
      {"abc def", "abc"},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), std::string(40, 'a') + "..."},
      {std::string("\x01\xFF\"\\\x7F", 5) + "\n", "\\x01\\xFF\"\\\\x7F"},
      {std::string("a\0b", 3), "a\\x00b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Shown);
    std::FILE* file = TemporaryFile(c.Text);
    TextCursor cursor;
    StartCursor(cursor, file);
    double value;
    ASSERT_EQ(ReadReal(cursor, value), TokenStatus::NotNumber);
    EXPECT_EQ(TokenText(cursor), c.Shown);
    std::fclose(file);
  }
}

}  // namespace
