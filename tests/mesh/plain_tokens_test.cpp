#include "mesh/plain_tokens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "temporary_file.h"

namespace {

// Tetrahedron corners read as the grid reader reads them: by the fast path
// while it takes them, else one token at a time (the only way with fast
// false). Ends at the first token that is no point number from 1 to
// pointCount, and tells where.
struct CornerReading {
  std::vector<std::array<std::uint32_t, 4>> Records;
  std::uint64_t StopLine = 0;
  std::string StopToken;

  bool operator==(const CornerReading&) const = default;
};

CornerReading ReadTetraCorners(const std::string& text, std::uint32_t count, std::uint32_t pointCount,
                               std::size_t blockSize, bool fast) {
  struct Record {
    std::uint32_t Pids[4];
  };
  std::vector<Record> records(count);
  std::FILE* file = TemporaryFile(text);
  TextCursor cursor;
  StartCursor(cursor, file, blockSize, blockSize);
  CornerReading reading;
  std::uint32_t i = 0;
  for (; i < count; ++i) {
    if (fast) i = ReadPlainCornerRecords<4>(cursor, records.data(), i, count, pointCount);
    if (i == count) break;
    bool failed = false;
    for (int c = 0; c < 4 && !failed; ++c) {
      std::int64_t value;
      failed = ReadInteger(cursor, value) != TokenStatus::Number || static_cast<std::uint64_t>(value - 1) >= pointCount;
      if (!failed) records[i].Pids[c] = static_cast<std::uint32_t>(value - 1);
    }
    if (failed) {
      reading.StopLine = LineAt(cursor, cursor.TokenStart);
      reading.StopToken = TokenText(cursor);
      break;
    }
  }
  for (std::uint32_t k = 0; k < i; ++k)
    reading.Records.push_back({records[k].Pids[0], records[k].Pids[1], records[k].Pids[2], records[k].Pids[3]});
  std::fclose(file);
  return reading;
}

// Long runs of plain records with one token of another shape among them, at
// every place within 64 bytes, with buffers that end anywhere: the fast path
// reads the same records and stops on the same token, on the same line, as
// reading one token at a time.
TEST(PlainTokens, ReadsCornersAlikeByTheFastPathAndTokenByToken) {
  constexpr std::uint32_t PlainRange = 12'345'678;
  const char* const odd[] = {
      "7",         "12345678", "12345679", "123456789", "0",      "012",        "0x1F",
      "+5",        "-3",       "12a",      "1:",       "1234567;", "3/",     "1.5",    "9999999999",
      "4294967295", "4294967296", "12345678901",
  };
  // Free and fixed-width separators (%10d pads with blanks), and one run of
  // blanks longer than a block of 64 bytes.
  const std::string spaces[] = {" ", "\n", "\r\n", "\t", "  ", " \n", "      ", "\n         ", std::string(70, ' ')};
  // Plain point numbers of one to eight digits.
  std::string plain;
  std::uint32_t n = 1;
  for (int k = 0; k < 160; ++k) {
    n = (n * 7919 + 17) % PlainRange + 1;
    plain += std::to_string(std::max<std::uint32_t>(n >> (k % 5 * 5), 1));
    plain += spaces[k % std::size(spaces)];
  }
  const std::uint32_t count = 2 * 160 / 4 + 1;
  // The largest count takes point numbers of nine and ten digits as well.
  for (const std::uint32_t pointCount : {PlainRange, std::uint32_t{4'294'967'295}}) {
    for (const char* token : odd) {
      // As every corner of its record, and at every offset in a chunk.
      for (const char* corner : {"", "5 ", "5 6 ", "5 6 7 "}) {
        for (int shift = 0; shift < 64; ++shift) {
          SCOPED_TRACE(std::string(corner) + token + " after " + std::to_string(shift) + " of " +
                       std::to_string(pointCount));
          const std::string text = plain + corner + std::string(shift, ' ') + token + "\n" + plain + "end";
          const CornerReading each = ReadTetraCorners(text, count, pointCount, DefaultBlockSize, false);
          for (const std::size_t blockSize : {2 * TokenReserve, 4 * TokenReserve + 3, DefaultBlockSize}) {
            SCOPED_TRACE(blockSize);
            EXPECT_EQ(ReadTetraCorners(text, count, pointCount, blockSize, true), each);
          }
        }
      }
    }
  }
}

// Reals read as the readers read them: by the fast path while it takes
// them, else one token at a time (the only way with fast false). Ends at the
// first token that is no real, and tells where.
struct RealReading {
  std::vector<std::uint64_t> Bits;
  std::uint64_t StopLine = 0;
  std::string StopToken;

  bool operator==(const RealReading&) const = default;
};

RealReading ReadReals(const std::string& text, std::uint32_t count, std::size_t blockSize, bool fast) {
  std::vector<double> values(count);
  std::FILE* file = TemporaryFile(text);
  TextCursor cursor;
  StartCursor(cursor, file, blockSize, blockSize);
  RealReading reading;
  std::uint32_t i = 0;
  for (; i < count; ++i) {
    if (fast) i = ReadPlainReals(cursor, i, count, [&values](std::uint32_t k, double value) { values[k] = value; });
    if (i == count) break;
    if (ReadReal(cursor, values[i]) != TokenStatus::Number) {
      reading.StopLine = LineAt(cursor, cursor.TokenStart);
      reading.StopToken = TokenText(cursor);
      break;
    }
  }
  for (std::uint32_t k = 0; k < i; ++k) reading.Bits.push_back(std::bit_cast<std::uint64_t>(values[k]));
  std::fclose(file);
  return reading;
}

// Long runs of reals as solvers write them, fixed formats among them, with
// one token of another shape or layout at every place within 64 bytes and
// buffers that end anywhere: the fast path reads the same values, bit for
// bit, and stops on the same token, on the same line, as reading one token
// at a time.
TEST(PlainTokens, ReadsRealsAlikeByTheFastPathAndTokenByToken) {
  const char* const formats[] = {"%15.7E", "%23.15E", "%.9g", "%.17g"};
  const char* const odd[] = {"1.2228110E+60", "1.5",  "-",     "nan", "1.2228110D+00", "1.2228110E+0",
                             "12.228110E+00", "1e5", "0x1p3", "7",   "1.2228110E+000"};
  std::mt19937_64 random(5);
  // Each run of 200 reals in one format, and one whose first 100 have one
  // layout (%.8f from 1 to 10) and the rest many.
  for (int run = 0; run <= static_cast<int>(std::size(formats)); ++run) {
    const bool mixed = run == static_cast<int>(std::size(formats));
    std::string plain;
    char number[64];
    for (int k = 0; k < 200; ++k) {
      const double d = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 30) - 15 - 53);
      if (mixed && k < 100) {
        std::snprintf(number, sizeof number, "%.8f", 1.0 + static_cast<double>(random() % 9000) / 1000.0);
      } else {
        std::snprintf(number, sizeof number, mixed ? "%.9g" : formats[run], random() % 3 == 0 ? -d : d);
      }
      plain += number;
      plain += k % 5 == 4 ? "\n" : " ";
    }
    const char* const format = mixed ? "%.8f then %.9g" : formats[run];
    const std::uint32_t count = 2 * 200 + 1;
    for (const char* token : odd) {
      for (int shift = 0; shift < 64; shift += 3) {
        SCOPED_TRACE(std::string(format) + " " + token + " after " + std::to_string(shift));
        const std::string text = plain + std::string(shift, ' ') + token + "\n" + plain + "end";
        const RealReading each = ReadReals(text, count, DefaultBlockSize, false);
        for (const std::size_t blockSize : {2 * TokenReserve, 4 * TokenReserve + 3, DefaultBlockSize}) {
          SCOPED_TRACE(blockSize);
          EXPECT_EQ(ReadReals(text, count, blockSize, true), each);
        }
      }
    }
  }
}

// Corners as Fortran writes them, %10d eight a line, so that each number
// is padded with blanks: the fast path takes them all but the few records
// at each point where the cursor counts line breaks and refills.
TEST(PlainTokens, TakesFixedWidthCornersOnTheFastPath) {
  constexpr std::uint32_t Count = 20000;
  constexpr std::uint32_t PointCount = 1'234'567;
  std::vector<std::array<std::uint32_t, 4>> expected(Count);
  std::string text;
  char number[16];
  for (std::uint32_t i = 0; i < Count; ++i) {
    for (int c = 0; c < 4; ++c) {
      expected[i][c] = (i * 7919 + c * 104729) % PointCount;
      std::snprintf(number, sizeof number, "%10u", expected[i][c] + 1);
      text += number;
    }
    if (i % 2 == 1) text += '\n';
  }
  struct Record {
    std::uint32_t Pids[4];
  };
  std::vector<Record> records(Count);
  std::FILE* file = TemporaryFile(text);
  TextCursor cursor;
  StartCursor(cursor, file);
  std::uint32_t slow = 0;
  for (std::uint32_t i = 0; i < Count; ++i) {
    i = ReadPlainCornerRecords<4>(cursor, records.data(), i, Count, PointCount);
    if (i == Count) break;
    ++slow;
    for (int c = 0; c < 4; ++c) {
      std::int64_t value = 0;
      ASSERT_EQ(ReadInteger(cursor, value), TokenStatus::Number);
      records[i].Pids[c] = static_cast<std::uint32_t>(value - 1);
    }
  }
  std::fclose(file);
  for (std::uint32_t i = 0; i < Count; ++i)
    ASSERT_EQ((std::array<std::uint32_t, 4>{records[i].Pids[0], records[i].Pids[1], records[i].Pids[2],
                                            records[i].Pids[3]}),
              expected[i])
        << i;
  EXPECT_LE(slow, 4 * (text.size() / DefaultCountStride + 1));
}

// The masks of a block of corner records, sixteen bytes at a time with SSE2
// and eight at a time without: both forms give the same on every byte.
TEST(PlainTokens, MasksCornerBlocksAlikeInBothForms) {
  std::mt19937_64 random(32);
  const char alphabet[] = " \t\n\v\f\r\x1f\x08\x0e!/0123456789:.-+eE\x7f\x80\xb0\xb9\xff";
  for (int i = 0; i < 20000; ++i) {
    char block[64];
    for (char& c : block) c = alphabet[random() % (sizeof alphabet - 1)];
    const plain_tokens_detail::CornerMasks masks = plain_tokens_detail::MaskCornerBlock(block);
    const plain_tokens_detail::CornerMasks words = plain_tokens_detail::MaskCornerBlockInWords(block);
    ASSERT_EQ(masks.Space, words.Space);
    ASSERT_EQ(masks.Other, words.Other);
    ASSERT_EQ(masks.Zeros, words.Zeros);
    for (int k = 0; k < 64; ++k) {
      const bool digit = block[k] >= '0' && block[k] <= '9';
      ASSERT_EQ((masks.Space >> k) & 1, IsSpace(block[k]) ? 1u : 0u) << k;
      ASSERT_EQ((masks.Other >> k) & 1, IsSpace(block[k]) || digit ? 0u : 1u) << k;
      ASSERT_EQ((masks.Zeros >> k) & 1, block[k] == '0' ? 1u : 0u) << k;
    }
  }
}

}  // namespace
