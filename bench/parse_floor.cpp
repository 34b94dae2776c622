// parse_floor: the floor under the converter's run time for one case, the
// least work that any conversion of it must do.
//
//   parse_floor scan DIR         reads DIR/city.fgrid and DIR/city.fflow front
//                                to back and parses every number with
//                                std::from_chars (integers where the format
//                                has integers, reals where it has reals),
//                                storing nothing
//   parse_floor write DIR BYTES  writes BYTES bytes from memory to a scratch
//                                file in DIR in large blocks, closes and
//                                removes it
//   parse_floor hold DIR BYTES   the floor that holds the mesh: creates the
//                                point, triangle and tetrahedron arrays once
//                                at their exact size (huge pages asked for),
//                                parses every number of both files into them
//                                with std::from_chars, then writes BYTES
//                                bytes from them to a scratch file in DIR
//
// Each prints one line "seconds S bytes B ..." for the benchmark driver, who
// also times hold as a whole process, as it times the converter.
// The scan takes plain decimal numbers only: make_case writes nothing else.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "mesh/records.h"
#include "system/system_advice.h"

namespace {

using Clock = std::chrono::steady_clock;

// A read cursor over a file, refilled in large blocks. Before each number it
// keeps at least Margin bytes ahead of the cursor (or the rest of the file),
// so that a number never straddles a refill.
struct Cursor {
  std::FILE* File = nullptr;
  std::unique_ptr<char[]> Buffer;
  const char* Pos = nullptr;
  const char* End = nullptr;
  bool AtEof = false;
  std::uint64_t BytesRead = 0;
  bool Failed = false;
};

constexpr std::size_t BlockSize = std::size_t{1} << 20;
constexpr std::size_t Margin = 256;

void Refill(Cursor& cursor) {
  std::size_t kept = static_cast<std::size_t>(cursor.End - cursor.Pos);
  std::memmove(cursor.Buffer.get(), cursor.Pos, kept);
  std::size_t got = std::fread(cursor.Buffer.get() + kept, 1, BlockSize, cursor.File);
  if (got < BlockSize) cursor.AtEof = true;
  cursor.BytesRead += got;
  cursor.Pos = cursor.Buffer.get();
  cursor.End = cursor.Pos + kept + got;
}

inline bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f'; }

// Skips white space and leaves the cursor on the next number, with the whole
// number in the buffer.
inline void SkipSpace(Cursor& cursor) {
  for (;;) {
    while (cursor.Pos != cursor.End && IsSpace(*cursor.Pos)) ++cursor.Pos;
    if (cursor.AtEof || static_cast<std::size_t>(cursor.End - cursor.Pos) >= Margin) return;
    Refill(cursor);
  }
}

template <typename T>
inline T Next(Cursor& cursor) {
  SkipSpace(cursor);
  T value{};
  auto [ptr, ec] = std::from_chars(cursor.Pos, cursor.End, value);
  if (ec != std::errc()) {
    cursor.Failed = true;
    return T{};
  }
  cursor.Pos = ptr;
  return value;
}

bool Open(Cursor& cursor, const std::string& path) {
  cursor.File = std::fopen(path.c_str(), "rb");
  if (cursor.File == nullptr) {
    std::fprintf(stderr, "parse_floor: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  cursor.Buffer = std::make_unique_for_overwrite<char[]>(BlockSize + Margin);
  cursor.Pos = cursor.End = cursor.Buffer.get();
  Refill(cursor);
  return true;
}

// Sums of what was parsed, so that no parse can be dropped as unused.
struct ScanTotals {
  double RealSum = 0.0;
  std::uint64_t IntegerSum = 0;
  std::uint64_t Numbers = 0;
};

void ScanIntegers(Cursor& cursor, std::uint64_t count, ScanTotals& totals) {
  for (std::uint64_t i = 0; i < count && !cursor.Failed; ++i)
    totals.IntegerSum += static_cast<std::uint64_t>(Next<std::int64_t>(cursor));
  totals.Numbers += count;
}

void ScanReals(Cursor& cursor, std::uint64_t count, ScanTotals& totals) {
  for (std::uint64_t i = 0; i < count && !cursor.Failed; ++i) totals.RealSum += Next<double>(cursor);
  totals.Numbers += count;
}

int Scan(const std::string& dir) {
  auto start = Clock::now();
  ScanTotals totals;
  std::uint64_t bytes = 0;

  Cursor grid;
  if (!Open(grid, dir + "/city.fgrid")) return 1;
  auto points = static_cast<std::uint64_t>(Next<std::int64_t>(grid));
  auto triangles = static_cast<std::uint64_t>(Next<std::int64_t>(grid));
  auto tetras = static_cast<std::uint64_t>(Next<std::int64_t>(grid));
  totals.Numbers += 3;
  ScanReals(grid, 3 * points, totals);
  ScanIntegers(grid, 3 * triangles + triangles, totals);
  ScanIntegers(grid, 4 * tetras, totals);
  bytes += grid.BytesRead;
  std::fclose(grid.File);

  Cursor flow;
  if (!Open(flow, dir + "/city.fflow")) return 1;
  ScanIntegers(flow, 3, totals);
  ScanReals(flow, 5 * points, totals);
  bytes += flow.BytesRead;
  std::fclose(flow.File);

  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (grid.Failed || flow.Failed) {
    std::fputs("parse_floor: a number could not be parsed\n", stderr);
    return 1;
  }
  std::printf("seconds %.6f bytes %llu numbers %llu checksum %.17g %llu\n", seconds,
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(totals.Numbers),
              totals.RealSum, static_cast<unsigned long long>(totals.IntegerSum));
  return 0;
}

int Write(const std::string& dir, std::uint64_t bytes) {
  // Filled before the clock starts: the floor is the write alone.
  constexpr std::size_t Chunk = std::size_t{8} << 20;
  auto block = std::make_unique<char[]>(Chunk);
  for (std::size_t i = 0; i < Chunk; ++i) block[i] = static_cast<char>(i * 131);
  std::string path = dir + "/parse_floor-write.tmp";

  auto start = Clock::now();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "parse_floor: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  bool failed = false;
  for (std::uint64_t left = bytes; left != 0;) {
    std::size_t n = left < Chunk ? static_cast<std::size_t>(left) : Chunk;
    if (std::fwrite(block.get(), 1, n, file) != n) failed = true;
    left -= n;
  }
  if (std::fclose(file) != 0) failed = true;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::remove(path.c_str());
  if (failed) {
    std::fprintf(stderr, "parse_floor: writing %s failed\n", path.c_str());
    return 1;
  }
  std::printf("seconds %.6f bytes %llu\n", seconds, static_cast<unsigned long long>(bytes));
  return 0;
}

// Each part of the floor on its own, never inlined, so that a profile of the
// floor can be set beside the converter's phases.
#if defined(__GNUC__)
#define FLOOR_PHASE __attribute__((noinline))
#else
#define FLOOR_PHASE
#endif

// One array of the records, made once at its exact size as the converter
// makes it, huge pages asked for.
template <typename T>
std::unique_ptr<T[]> MakeArray(std::uint64_t count) {
  auto array = std::make_unique_for_overwrite<T[]>(count);
  AdviseHugePages(array.get(), sizeof(T) * count);
  return array;
}

// Writes BYTES bytes to a scratch file in DIR in 1 MiB writes, taken from the
// given arrays in turn and from their start again when they run out, as the
// converter writes its files from the records; closes and removes the file.
FLOOR_PHASE bool WriteFrom(const std::string& dir, std::uint64_t bytes,
               std::initializer_list<std::pair<const void*, std::uint64_t>> sources) {
  constexpr std::uint64_t Chunk = std::uint64_t{1} << 20;
  std::string path = dir + "/parse_floor-write.tmp";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "parse_floor: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  bool failed = false;
  std::uint64_t left = bytes;
  while (left != 0 && !failed) {
    bool wrote = false;
    for (auto [data, size] : sources) {
      const char* bytesOf = static_cast<const char*>(data);
      for (std::uint64_t at = 0; at < size && left != 0;) {
        std::size_t n = static_cast<std::size_t>(std::min({Chunk, size - at, left}));
        if (std::fwrite(bytesOf + at, 1, n, file) != n) failed = true;
        at += n;
        left -= n;
        wrote = true;
      }
    }
    if (!wrote) break;  // nothing to write from: a mesh with no records
  }
  if (std::fclose(file) != 0) failed = true;
  std::remove(path.c_str());
  if (failed || left != 0) {
    std::fprintf(stderr, "parse_floor: writing %s failed\n", path.c_str());
    return false;
  }
  return true;
}

struct HeldMesh {
  std::uint64_t Points = 0;
  std::uint64_t Triangles = 0;
  std::uint64_t Tetras = 0;
  std::unique_ptr<Vertex[]> Vertices;
  std::unique_ptr<Triangle[]> Faces;
  std::unique_ptr<Tetrahedra[]> Cells;
};

// The grid's header, then its arrays made and filled.
FLOOR_PHASE bool HoldGrid(Cursor& grid, HeldMesh& mesh) {
  mesh.Points = static_cast<std::uint64_t>(Next<std::int64_t>(grid));
  mesh.Triangles = static_cast<std::uint64_t>(Next<std::int64_t>(grid));
  mesh.Tetras = static_cast<std::uint64_t>(Next<std::int64_t>(grid));
  if (grid.Failed) {
    std::fputs("parse_floor: the grid header could not be parsed\n", stderr);
    return false;
  }
  mesh.Vertices = MakeArray<Vertex>(mesh.Points);
  mesh.Faces = MakeArray<Triangle>(mesh.Triangles);
  mesh.Cells = MakeArray<Tetrahedra>(mesh.Tetras);
  Vertex* vertices = mesh.Vertices.get();
  for (std::uint64_t i = 0; i < mesh.Points; ++i) vertices[i].X = Next<double>(grid);
  for (std::uint64_t i = 0; i < mesh.Points; ++i) vertices[i].Y = Next<double>(grid);
  for (std::uint64_t i = 0; i < mesh.Points; ++i) vertices[i].Z = Next<double>(grid);
  for (std::uint64_t i = 0; i < mesh.Triangles; ++i)
    for (auto& pid : mesh.Faces[i].Pids) pid = Next<std::uint32_t>(grid) - 1;
  for (std::uint64_t i = 0; i < mesh.Triangles; ++i) mesh.Faces[i].SurfaceId = Next<std::int32_t>(grid);
  for (std::uint64_t i = 0; i < mesh.Tetras; ++i)
    for (auto& pid : mesh.Cells[i].Pids) pid = Next<std::uint32_t>(grid) - 1;
  return true;
}

FLOOR_PHASE void HoldFlow(Cursor& flow, HeldMesh& mesh) {
  Vertex* vertices = mesh.Vertices.get();
  for (int i = 0; i < 3; ++i) Next<std::int64_t>(flow);
  for (std::uint64_t i = 0; i < mesh.Points; ++i) vertices[i].Density = Next<double>(flow);
  for (std::uint64_t i = 0; i < mesh.Points; ++i) vertices[i].XMomentum = Next<double>(flow);
  for (std::uint64_t i = 0; i < mesh.Points; ++i) vertices[i].YMomentum = Next<double>(flow);
  for (std::uint64_t i = 0; i < mesh.Points; ++i) vertices[i].ZMomentum = Next<double>(flow);
  for (std::uint64_t i = 0; i < mesh.Points; ++i) vertices[i].Energy = Next<double>(flow);
}

// The floor that holds the mesh: every number parsed into the records, made
// once at their exact size, then BYTES written from them.
int Hold(const std::string& dir, std::uint64_t outputBytes) {
  auto start = Clock::now();
  std::uint64_t bytes = 0;

  Cursor grid;
  if (!Open(grid, dir + "/city.fgrid")) return 1;
  HeldMesh mesh;
  if (!HoldGrid(grid, mesh)) return 1;
  bytes += grid.BytesRead;
  std::fclose(grid.File);

  Cursor flow;
  if (!Open(flow, dir + "/city.fflow")) return 1;
  HoldFlow(flow, mesh);
  bytes += flow.BytesRead;
  std::fclose(flow.File);
  if (grid.Failed || flow.Failed) {
    std::fputs("parse_floor: a number could not be parsed\n", stderr);
    return 1;
  }
  // The one field that the files do not give, so that every byte written is set.
  for (std::uint64_t i = 0; i < mesh.Points; ++i) mesh.Vertices[i].MomentumMagnitude = 0.0;

  if (!WriteFrom(dir, outputBytes,
                 {{mesh.Vertices.get(), sizeof(Vertex) * mesh.Points},
                  {mesh.Faces.get(), sizeof(Triangle) * mesh.Triangles},
                  {mesh.Cells.get(), sizeof(Tetrahedra) * mesh.Tetras}}))
    return 1;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("seconds %.6f bytes %llu written %llu\n", seconds, static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(outputBytes));
  return 0;
}

void PrintUsage() {
  std::fputs("usage: parse_floor scan DIR\n       parse_floor write DIR BYTES\n       parse_floor hold DIR BYTES\n",
             stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "scan") return Scan(argv[2]);
  if (argc == 4) {
    std::string_view mode = argv[1];
    std::uint64_t bytes = 0;
    std::string_view text = argv[3];
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    bool counted = ec == std::errc() && ptr == text.data() + text.size();
    if (counted && mode == "write") return Write(argv[2], bytes);
    if (counted && mode == "hold") return Hold(argv[2], bytes);
  }
  PrintUsage();
  return 2;
}
