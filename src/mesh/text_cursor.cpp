#include "mesh/text_cursor.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t TokenTextLimit = 40;

// Counts '\n' in [p, end). Byte counters over runs of 255 bytes vectorise
// well; std::count's 64-bit counter makes it several times slower, and this
// runs over every byte of the file.
std::uint64_t CountLineBreaks(const char* p, const char* end) {
  std::uint64_t total = 0;
  while (end - p >= 255) {
    unsigned char run = 0;
    for (int i = 0; i < 255; ++i) run = static_cast<unsigned char>(run + (p[i] == '\n'));
    total += run;
    p += 255;
  }
  for (; p != end; ++p) total += *p == '\n';
  return total;
}

// Position never falls behind Counted: the cursor only moves forward.
void CountUpToPosition(TextCursor& cursor) {
  cursor.LinesCounted += CountLineBreaks(cursor.Counted, cursor.Position);
  cursor.Counted = cursor.Position;
}

void SetLimit(TextCursor& cursor) {
  cursor.Limit = static_cast<std::size_t>(cursor.End - cursor.Position) > cursor.CountStride
                     ? cursor.Position + cursor.CountStride
                     : cursor.End;
}

// A buffer of capacity bytes and the sentinel behind them, after its pad of
// blanks.
std::unique_ptr<char[]> MakePaddedBuffer(std::size_t capacity) {
  auto buffer = std::make_unique_for_overwrite<char[]>(BufferPad + capacity + 1);
  std::memset(buffer.get(), ' ', BufferPad);
  return buffer;
}

// Moves the unread bytes [Position, End) to base, the start of a buffer's
// bytes (this one's or a larger one's), once the line breaks before them are
// counted.
void MoveTail(TextCursor& cursor, char* base) {
  CountUpToPosition(cursor);
  std::size_t tail = static_cast<std::size_t>(cursor.End - cursor.Position);
  std::memmove(base, cursor.Position, tail);
  cursor.Position = cursor.TokenStart = cursor.Counted = base;
  cursor.End = base + tail;
}

// Moves the unread bytes to the front and reads more behind them.
void Refill(TextCursor& cursor) {
  char* base = BufferStart(cursor);
  if (cursor.Position != base) MoveTail(cursor, base);
  std::size_t filled = static_cast<std::size_t>(cursor.End - base);
  std::size_t wanted = cursor.Capacity - filled;
  std::size_t got = std::fread(base + filled, 1, wanted, cursor.File);
  if (got > 0) cursor.LastByte = base[filled + got - 1];
  // fread falls short only at the end of the file or on a read error.
  if (got < wanted) {
    cursor.AtEnd = true;
    cursor.ReadFailed = std::ferror(cursor.File) != 0;
  }
  cursor.End = base + filled + got;
  base[filled + got] = '\0';
  SetLimit(cursor);
}

// Whether c can stand in a number: digits, letters (hexadecimal, exponents,
// inf, nan and its n-char-sequence), '_', signs, the point and parentheses.
bool CanBeInNumber(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || u == '_' || u == '+' || u == '-' ||
         u == '.' || u == '(' || u == ')';
}

}  // namespace

void StartCursor(TextCursor& cursor, std::FILE* file, std::size_t blockSize, std::size_t countStride) {
  cursor.File = file;
  cursor.Capacity = std::max(blockSize, 2 * TokenReserve);
  cursor.CountStride = std::max(countStride, 2 * TokenReserve);
  cursor.Buffer = MakePaddedBuffer(cursor.Capacity);
  cursor.Buffer[BufferPad] = '\0';
  cursor.Position = cursor.End = cursor.TokenStart = BufferStart(cursor);
  cursor.AtEnd = false;
  cursor.ReadFailed = false;
  cursor.Counted = BufferStart(cursor);
  cursor.LinesCounted = 0;
  cursor.LastByte = '\0';
  Refill(cursor);
}

bool MoveLimit(TextCursor& cursor) {
  CountUpToPosition(cursor);
  if (static_cast<std::size_t>(cursor.End - cursor.Position) < TokenReserve && !cursor.AtEnd) Refill(cursor);
  SetLimit(cursor);
  return cursor.Limit - cursor.Position >= static_cast<std::ptrdiff_t>(TokenReserve);
}

bool LoadWholeToken(TextCursor& cursor) {
  bool added = false;
  for (;;) {
    const char* p = cursor.Position;
    // A parse ends before the first byte that no number holds, so what follows
    // it never changes what is read: a file of NUL bytes is not loaded whole.
    while (p != cursor.End && !IsSpace(*p) && CanBeInNumber(*p)) ++p;
    if (p != cursor.End || cursor.AtEnd) return added;
    // A token that fills the whole buffer: double it, keeping the token.
    if (cursor.Position == BufferStart(cursor) && cursor.End == BufferStart(cursor) + cursor.Capacity) {
      std::unique_ptr<char[]> larger = MakePaddedBuffer(2 * cursor.Capacity);
      MoveTail(cursor, larger.get() + BufferPad);
      cursor.Buffer = std::move(larger);
      cursor.Capacity *= 2;
    }
    Refill(cursor);
    added = true;
  }
}

std::uint64_t LineAt(const TextCursor& cursor, const char* p) {
  if (p < cursor.Counted) return 1 + cursor.LinesCounted - CountLineBreaks(p, cursor.Counted);
  return 1 + cursor.LinesCounted + CountLineBreaks(cursor.Counted, p);
}

std::uint64_t LastLine(const TextCursor& cursor) {
  std::uint64_t line = LineAt(cursor, cursor.End);
  return cursor.LastByte == '\n' ? line - 1 : line;
}

std::string TokenText(const TextCursor& cursor) {
  const char* p = cursor.TokenStart;
  const char* end = p;
  while (end != cursor.End && !IsSpace(*end)) ++end;
  bool cut = static_cast<std::size_t>(end - p) > TokenTextLimit;
  if (cut) end = p + TokenTextLimit;
  std::string text;
  for (; p != end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c <= 0x7E) {
      text += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  if (cut) text += "...";
  return text;
}
