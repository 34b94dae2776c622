#include "mesh/case_readers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

#include "mesh/plain_tokens.h"
#include "mesh/text_cursor.h"
#include "system/system_advice.h"

namespace {

constexpr std::int64_t MaxCount = UINT32_MAX;

// The open case file, closed when the reader returns, whichever way.
struct FileCloser {
  std::FILE* File;
  ~FileCloser() { std::fclose(File); }
};

// The file being read, for messages, and where its progress lines go.
struct Reader {
  const char* FileName;
  const ReadProgress& Progress;
  TextCursor Cursor;
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
  char text[512];
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

// "FILE, line L: " for the token just read, or for the end of the file.
std::string Where(const Reader& reader, bool atEnd) {
  std::uint64_t line = atEnd ? LastLine(reader.Cursor) : LineAt(reader.Cursor, reader.Cursor.TokenStart);
  return reader.FileName + Format(", line %" PRIu64 ": ", line);
}

// The refusal for a number that is missing where what is due.
ReadOutcome Missing(const Reader& reader, TokenStatus status, const std::string& what) {
  if (status == TokenStatus::EndOfFile) {
    if (reader.Cursor.ReadFailed) return {ReadFault::Unreadable, Where(reader, true) + "the file could not be read to its end"};
    return {ReadFault::CutShort, Where(reader, true) + "expected " + what + ", found end of file"};
  }
  return {ReadFault::Syntax, Where(reader, false) + "expected " + what + ", found \"" + TokenText(reader.Cursor) + "\""};
}

// The refusal for a number that was read but is outside what its field allows.
ReadOutcome OutOfRange(const Reader& reader, const std::string& expected, const char* tail = "") {
  return {ReadFault::OutOfRange,
          Where(reader, false) + "expected " + expected + ", found \"" + TokenText(reader.Cursor) + "\"" + tail};
}

// A header count: an integer from 0 to 2^32 - 1.
ReadOutcome ReadCount(Reader& reader, const char* what, std::uint32_t& count) {
  std::int64_t value;
  TokenStatus status = ReadInteger(reader.Cursor, value);
  if (status != TokenStatus::Number) return Missing(reader, status, what);
  if (value < 0 || value > MaxCount) return OutOfRange(reader, std::string(what) + " from 0 to 4294967295");
  count = static_cast<std::uint32_t>(value);
  return {};
}

// Checks that the file can hold numbers numbers at all: each takes at least
// one byte and is parted from the next by at least one. Sets needed and size
// and returns false when it cannot; passes when the size cannot be had.
bool FileCanHold(std::FILE* file, std::uint64_t numbers, std::uint64_t& needed, std::uint64_t& size) {
  needed = 2 * numbers - 1;
  // The open file's own size: its name may by now stand for another file.
#ifdef _WIN32
  struct _stati64 status;
  if (_fstati64(_fileno(file), &status) != 0) return true;
#else
  struct stat status;
  if (fstat(fileno(file), &status) != 0) return true;
#endif
  size = static_cast<std::uint64_t>(status.st_size);
  return size >= needed;
}

template <typename T>
bool CreateArray(std::unique_ptr<T[]>& array, std::uint32_t count) {
  try {
    array = std::make_unique_for_overwrite<T[]>(count);
    AdviseHugePages(array.get(), sizeof(T) * std::size_t{count});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

ReadOutcome NoMemory(const char* array, std::uint32_t count, const char* things, std::size_t recordSize) {
  return {ReadFault::NoMemory,
          Format("Not enough memory to create the %s array (%" PRIu32 " %s, %" PRIu64 " bytes)", array, count, things,
                 static_cast<std::uint64_t>(count) * recordSize)};
}

// The end of a reader that found every number it needed: a read error may
// still have cut the file short under the last of them.
ReadOutcome Finish(const Reader& reader) {
  if (reader.Cursor.ReadFailed)
    return {ReadFault::Unreadable, reader.FileName + std::string(": the file could not be read to its end")};
  return {};
}

// One column of a case file: a value for every point, in point order.
struct Column {
  const char* Line;  // the progress line reported before it
  const char* Name;  // what one value is, for messages
  double Vertex::*Member;
  bool MustBeFinite;  // coordinates must be (no infinity, no NaN); flow values are kept as they are
};

// Reads count values of column, handing each to store(i, value).
template <typename Store>
ReadOutcome ReadColumn(Reader& reader, std::uint32_t count, const Column& column, Store store) {
  reader.Progress(column.Line);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The fast path reads plain reals, all of them finite, until a token of
    // another shape or the end of what it may scan; that one token is read here.
    i = ReadPlainReals(reader.Cursor, i, count, store);
    if (i == count) break;
    double value;
    TokenStatus status = ReadReal(reader.Cursor, value);
    if (status != TokenStatus::Number || (column.MustBeFinite && !std::isfinite(value))) [[unlikely]] {
      std::string what = Format("%s of point %" PRIu32 " of %" PRIu32, column.Name, i + 1, count);
      if (status != TokenStatus::Number) return Missing(reader, status, what);
      return OutOfRange(reader, what + " to be finite");
    }
    store(i, value);
  }
  return {};
}

// Reads the columns in file order, each value stored straight into its field
// of the records.
ReadOutcome ReadColumns(Reader& reader, Vertex* vertices, std::uint32_t count, const Column* columns,
                        int columnCount) {
  for (int j = 0; j < columnCount; ++j) {
    double Vertex::*const member = columns[j].Member;
    auto store = [vertices, member](std::uint32_t i, double value) { vertices[i].*member = value; };
    if (ReadOutcome refusal = ReadColumn(reader, count, columns[j], store); refusal.Failed())
      return refusal;
  }
  return {};
}

// The refusal for corner corner of element index (both 1-based) of count
// elements of kind, which is not a point number from 1 to pointCount.
ReadOutcome BadCorner(const Reader& reader, TokenStatus status, const char* kind, int corner, std::uint32_t index,
                      std::uint32_t count, std::uint32_t pointCount) {
  std::string what = Format("corner %d of %s %" PRIu32 " of %" PRIu32, corner, kind, index, count);
  if (status != TokenStatus::Number) return Missing(reader, status, what);
  if (pointCount == 0) return OutOfRange(reader, what, ", but the grid has no points");
  return OutOfRange(reader, what + Format(" to be a point number from 1 to %" PRIu32, pointCount));
}

// Reads corners 1-based point numbers per record into Pids, 0-based.
template <typename Record, int Corners>
ReadOutcome ReadCorners(Reader& reader, Record* records, std::uint32_t count, std::uint32_t pointCount,
                        const char* kind) {
  for (std::uint32_t i = 0; i < count; ++i) {
    // The fast path reads records of plain point numbers; a record of any
    // other shape, or near the end of what it may scan, is read here.
    i = ReadPlainCornerRecords<Corners>(reader.Cursor, records, i, count, pointCount);
    if (i == count) break;
    for (int c = 0; c < Corners; ++c) {
      std::int64_t value;
      TokenStatus status = ReadInteger(reader.Cursor, value);
      // One unsigned comparison refuses 0, negatives and numbers above the count.
      if (status != TokenStatus::Number || static_cast<std::uint64_t>(value - 1) >= pointCount) [[unlikely]]
        return BadCorner(reader, status, kind, c + 1, i + 1, count, pointCount);
      records[i].Pids[c] = static_cast<std::uint32_t>(value - 1);
    }
  }
  return {};
}

ReadOutcome ReadSurfaceIds(Reader& reader, Triangle* triangles, std::uint32_t count, std::uint32_t& maxSurfaceId) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::int64_t value;
    TokenStatus status = ReadInteger(reader.Cursor, value);
    if (status != TokenStatus::Number || value < INT32_MIN || value > INT32_MAX) [[unlikely]] {
      std::string what = Format("surface id of triangle %" PRIu32 " of %" PRIu32, i + 1, count);
      if (status != TokenStatus::Number) return Missing(reader, status, what);
      return OutOfRange(reader, what + " from -2147483648 to 2147483647");
    }
    triangles[i].SurfaceId = static_cast<std::int32_t>(value);
    // Compared as unsigned, so -1 beats every non-negative id.
    maxSurfaceId = std::max(maxSurfaceId, static_cast<std::uint32_t>(value));
  }
  return {};
}

ReadOutcome ReadGridBody(Reader& reader, Mesh& mesh) {
  mesh.MaxSurfaceId = 0;
  if (ReadOutcome refusal = ReadCount(reader, "the number of points", mesh.PointCount); refusal.Failed())
    return refusal;
  if (ReadOutcome refusal = ReadCount(reader, "the number of triangles", mesh.TriangleCount); refusal.Failed())
    return refusal;
  if (ReadOutcome refusal = ReadCount(reader, "the number of tetrahedra", mesh.TetraCount); refusal.Failed())
    return refusal;
  const std::uint32_t n = mesh.PointCount;
  const std::uint32_t t = mesh.TriangleCount;
  const std::uint32_t k = mesh.TetraCount;
  reader.Progress(
      Format("File contains %" PRIu32 " points, %" PRIu32 " Triangles, and %" PRIu32 " Volume Tetrahedra\n", n, t, k)
          .c_str());

  std::uint64_t needed, size;
  if (!FileCanHold(reader.Cursor.File, 3 + 3 * std::uint64_t{n} + 4 * std::uint64_t{t} + 4 * std::uint64_t{k}, needed,
                   size)) {
    return {ReadFault::FileTooSmall,
            Where(reader, false) +
                Format("the header announces %" PRIu32 " points, %" PRIu32 " triangles and %" PRIu32
                       " tetrahedra, which need at least %" PRIu64 " bytes, but the file holds only %" PRIu64 " bytes",
                       n, t, k, needed, size)};
  }

  if (!CreateArray(mesh.Vertices, n)) return NoMemory("point", n, "points", sizeof(Vertex));
  reader.Progress("Reading points...\n");
  constexpr Column Axes[3] = {
      {"\tReading index 1/3\n", "x coordinate", &Vertex::X, true},
      {"\tReading index 2/3\n", "y coordinate", &Vertex::Y, true},
      {"\tReading index 3/3\n", "z coordinate", &Vertex::Z, true},
  };
  if (ReadOutcome refusal = ReadColumns(reader, mesh.Vertices.get(), n, Axes, 3); refusal.Failed()) return refusal;

  if (!CreateArray(mesh.Triangles, t)) return NoMemory("triangle", t, "triangles", sizeof(Triangle));
  reader.Progress("Reading Faces...\n");
  if (ReadOutcome refusal = ReadCorners<Triangle, 3>(reader, mesh.Triangles.get(), t, n, "triangle");
      refusal.Failed())
    return refusal;
  reader.Progress("\tReading face IDs...\n");
  if (ReadOutcome refusal = ReadSurfaceIds(reader, mesh.Triangles.get(), t, mesh.MaxSurfaceId); refusal.Failed())
    return refusal;
  reader.Progress(Format("\tThere are %" PRId32 " distinct surfaces\n", static_cast<std::int32_t>(mesh.MaxSurfaceId)).c_str());

  reader.Progress("Reading Tetrahedra....\n");
  if (!CreateArray(mesh.Tetras, k)) return NoMemory("tetrahedron", k, "tetrahedra", sizeof(Tetrahedra));
  if (ReadOutcome refusal = ReadCorners<Tetrahedra, 4>(reader, mesh.Tetras.get(), k, n, "tetrahedron");
      refusal.Failed())
    return refusal;
  return Finish(reader);
}

// The flow header's two further integers carry no meaning: only their syntax
// is checked.
ReadOutcome ReadHeaderInteger(Reader& reader, const char* what) {
  std::int64_t ignored;
  TokenStatus status = ReadInteger(reader.Cursor, ignored);
  if (status != TokenStatus::Number) return Missing(reader, status, what);
  return {};
}

ReadOutcome ReadFlowBody(Reader& reader, Mesh& mesh) {
  std::uint32_t count = 0;
  if (ReadOutcome refusal = ReadCount(reader, "the number of points", count); refusal.Failed()) return refusal;
  const std::uint64_t countLine = LineAt(reader.Cursor, reader.Cursor.TokenStart);
  if (ReadOutcome refusal = ReadHeaderInteger(reader, "the second header integer"); refusal.Failed())
    return refusal;
  if (ReadOutcome refusal = ReadHeaderInteger(reader, "the third header integer"); refusal.Failed())
    return refusal;
  if (count != mesh.PointCount) return {ReadFault::CountMismatch, "This fflow file doesn't match the fgrid file!"};

  std::uint64_t needed, size;
  if (!FileCanHold(reader.Cursor.File, 3 + 5 * std::uint64_t{count}, needed, size)) {
    return {ReadFault::FileTooSmall,
            reader.FileName + Format(", line %" PRIu64 ": the header announces %" PRIu32
                                     " points, which need at least %" PRIu64 " bytes, but the file holds only %" PRIu64
                                     " bytes",
                                     countLine, count, needed, size)};
  }

  // The order of the file, which is not the order of the record.
  constexpr Column Fields[5] = {
      {"Reading Density...\n", "density", &Vertex::Density, false},
      {"Reading X Momentum...\n", "x momentum", &Vertex::XMomentum, false},
      {"Reading Y Momentum...\n", "y momentum", &Vertex::YMomentum, false},
      {"Reading Z Momentum...\n", "z momentum", &Vertex::ZMomentum, false},
      {"Reading Energy...\n", "energy", &Vertex::Energy, false},
  };
  if (ReadOutcome refusal = ReadColumns(reader, mesh.Vertices.get(), count, Fields, 5); refusal.Failed())
    return refusal;
  return Finish(reader);
}

// Runs body on the file behind a cursor and closes the file in every case.
template <typename Body>
ReadOutcome ReadCaseFile(std::FILE* file, const char* fileName, const ReadProgress& progress, Body body) {
  FileCloser closer{file};
  AdviseReadOnce(file);
  Reader reader{fileName, progress, {}};
  try {
    StartCursor(reader.Cursor, file);
  } catch (const std::bad_alloc&) {
    return {ReadFault::NoMemory, "Not enough memory to read " + std::string(fileName)};
  }
  try {
    return body(reader);
  } catch (const std::bad_alloc&) {
    // Only a token longer than the read buffer makes the buffer grow.
    return {ReadFault::NoMemory, Where(reader, false) + "not enough memory to hold a token this long"};
  }
}

}  // namespace

ReadOutcome ReadGrid(std::FILE* file, const char* fileName, Mesh& mesh, const ReadProgress& progress) {
  return ReadCaseFile(file, fileName, progress, [&mesh](Reader& reader) { return ReadGridBody(reader, mesh); });
}

ReadOutcome ReadFlow(std::FILE* file, const char* fileName, Mesh& mesh, const ReadProgress& progress) {
  return ReadCaseFile(file, fileName, progress, [&mesh](Reader& reader) { return ReadFlowBody(reader, mesh); });
}
