// make_case: writes a synthetic case (city.fgrid and city.fflow) of any size,
// from a few tetrahedra to tens of millions, for the example, the tests and
// the benchmarks.
//
// The grid is a structured block of nx*ny*nz hexahedral cells, each split
// into 6 tetrahedra along its main diagonal (or into 5 with --five), with
// every point jittered by a deterministic hash of the seed and its number.
// The boundary triangles cover the six outer faces, one surface id per face.
// The flow fields are smooth functions of position. Nothing is held in
// memory: every number is recomputed from the point's grid position when it
// is written, so memory stays flat whatever the size.
//
// Usage: make_case OUTDIR (--cells NX NY NZ | --tetras K) [options]
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace {

// ---------------------------------------------------------------------------
// Options

struct CaseOptions {
  std::string OutDir;
  std::uint64_t Cells[3] = {0, 0, 0};
  std::uint64_t TetraTarget = 0;  // --tetras: pick the cell counts
  std::uint64_t Seed = 1;
  double Jitter = 0.1;  // fraction of the cell size, per axis
  bool FiveTetras = false;
  bool Crlf = false;
  bool HexReals = false;
  // How solvers write their numbers: reals the shortest way that reads back
  // exactly, or "%.17g" or "%.9g" one a line, or "%15.7E" or "%23.15E" five
  // a line as Fortran writes them; integers free, or "%10d" eight a line.
  std::string Reals = "shortest";
  std::string Integers = "free";
  // Surface ids of the faces x min, x max, y min, y max, z min, z max. The
  // default leaves 4 and 6 unused, so that the converter meets empty surfaces.
  std::int32_t SurfaceIds[6] = {2, 3, 0, 1, 5, 7};
  std::int64_t FlowHeaderExtra[2] = {0, 0};
};

void PrintUsage() {
  std::fputs(
      "usage: make_case OUTDIR (--cells NX NY NZ | --tetras K) [options]\n"
      "  --cells NX NY NZ   hexahedral cells along x, y (up) and z\n"
      "  --tetras K         pick the cells for about K tetrahedra\n"
      "  --five             split each cell into 5 tetrahedra instead of 6\n"
      "  --seed S           jitter seed (default 1)\n"
      "  --jitter F         jitter as a fraction of the cell size, 0 to 0.1 (default 0.1)\n"
      "  --surface-ids a,b,c,d,e,f   ids of the faces x-,x+,y-,y+,z-,z+ (default 2,3,0,1,5,7)\n"
      "  --flow-header A B  the two integers after the point count in city.fflow (default 0 0)\n"
      "  --crlf             end lines with CR LF\n"
      "  --hex-reals        write every real as a hexadecimal floating constant, as \"%a\" does\n"
      "  --reals STYLE      shortest (default), %.17g or %.9g one a line, %15.7E or %23.15E five a line\n"
      "  --integers STYLE   free (default), or %10d eight a line\n",
      stderr);
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

bool ParseSurfaceIds(std::string_view text, std::int32_t* ids) {
  for (int face = 0; face < 6; ++face) {
    std::size_t comma = text.find(',');
    bool last = face == 5;
    if (last != (comma == std::string_view::npos)) return false;
    if (!ParseNumber(text.substr(0, comma), ids[face])) return false;
    if (!last) text.remove_prefix(comma + 1);
  }
  return true;
}

bool ParseOptions(int argc, char** argv, CaseOptions& options) {
  bool haveCells = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    int left = argc - i - 1;
    if (arg == "--cells" && left >= 3) {
      for (int a = 0; a < 3; ++a)
        if (!ParseNumber(argv[++i], options.Cells[a]) || options.Cells[a] == 0) return false;
      haveCells = true;
    } else if (arg == "--tetras" && left >= 1) {
      if (!ParseNumber(argv[++i], options.TetraTarget) || options.TetraTarget == 0) return false;
    } else if (arg == "--seed" && left >= 1) {
      if (!ParseNumber(argv[++i], options.Seed)) return false;
    } else if (arg == "--jitter" && left >= 1) {
      char* end = nullptr;
      options.Jitter = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(options.Jitter >= 0.0 && options.Jitter <= 0.1)) return false;
    } else if (arg == "--surface-ids" && left >= 1) {
      if (!ParseSurfaceIds(argv[++i], options.SurfaceIds)) return false;
    } else if (arg == "--flow-header" && left >= 2) {
      if (!ParseNumber(argv[++i], options.FlowHeaderExtra[0])) return false;
      if (!ParseNumber(argv[++i], options.FlowHeaderExtra[1])) return false;
    } else if (arg == "--five") {
      options.FiveTetras = true;
    } else if (arg == "--crlf") {
      options.Crlf = true;
    } else if (arg == "--hex-reals") {
      options.HexReals = true;
    } else if (arg == "--reals" && left >= 1) {
      options.Reals = argv[++i];
      if (options.Reals != "shortest" && options.Reals != "%.17g" && options.Reals != "%.9g" &&
          options.Reals != "%15.7E" && options.Reals != "%23.15E")
        return false;
    } else if (arg == "--integers" && left >= 1) {
      options.Integers = argv[++i];
      if (options.Integers != "free" && options.Integers != "%10d") return false;
    } else if (!arg.starts_with("--") && options.OutDir.empty()) {
      options.OutDir = arg;
    } else {
      return false;
    }
  }
  if (options.OutDir.empty() || haveCells == (options.TetraTarget != 0)) return false;
  if (options.HexReals && options.Reals != "shortest") return false;
  return true;
}

// About K tetrahedra: a near-cubic block, the last axis taking up the rest.
void PickCells(CaseOptions& options) {
  const double perCell = options.FiveTetras ? 5.0 : 6.0;
  double cells = std::max(1.0, std::round(static_cast<double>(options.TetraTarget) / perCell));
  auto side = static_cast<std::uint64_t>(std::max(1.0, std::round(std::cbrt(cells))));
  auto last = static_cast<std::uint64_t>(
      std::max(1.0, std::round(cells / static_cast<double>(side * side))));
  options.Cells[0] = side;
  options.Cells[1] = side;
  options.Cells[2] = last;
}

// ---------------------------------------------------------------------------
// Text output: numbers are formatted with std::to_chars straight into a big
// buffer, which goes to the file in large blocks.

struct TextSink {
  std::FILE* File = nullptr;
  std::unique_ptr<char[]> Buffer;
  std::size_t Used = 0;
  std::uint64_t Written = 0;
  bool Crlf = false;
  bool HexReals = false;
  bool Failed = false;
  // A fixed style's format, with how many numbers a line takes, and the
  // numbers on the line begun so far.
  const char* RealFormat = nullptr;  // null: the shortest round trip
  int RealsPerLine = 1;
  bool FixedIntegers = false;
  int OnLine = 0;
};

constexpr std::size_t SinkCapacity = std::size_t{8} << 20;
// Longest item put at once: a shortest round-trip double (24 characters),
// or four indices with their separators, plus a line end.
constexpr std::size_t SinkMargin = 128;

void FlushSink(TextSink& sink) {
  if (sink.Used != 0 && std::fwrite(sink.Buffer.get(), 1, sink.Used, sink.File) != sink.Used)
    sink.Failed = true;
  sink.Written += sink.Used;
  sink.Used = 0;
}

// Makes room for one item; called once per item, so the formatting below
// writes without bounds checks of its own.
inline char* Reserve(TextSink& sink) {
  if (SinkCapacity - sink.Used < SinkMargin) FlushSink(sink);
  return sink.Buffer.get() + sink.Used;
}

inline char* PutLineEnd(const TextSink& sink, char* p) {
  if (sink.Crlf) *p++ = '\r';
  *p++ = '\n';
  return p;
}

inline char* PutInteger(char* p, std::int64_t value) {
  return std::to_chars(p, p + 24, value).ptr;
}

// Ends a line of a style with several numbers a line where one is begun: an
// array of the file ends its last line, as a Fortran write does.
void EndColumn(TextSink& sink) {
  if (sink.OnLine == 0) return;
  char* start = Reserve(sink);
  sink.Used += static_cast<std::size_t>(PutLineEnd(sink, start) - start);
  sink.OnLine = 0;
}

void WriteRealLine(TextSink& sink, double value) {
  char* start = Reserve(sink);
  char* p = start;
  if (sink.RealFormat != nullptr) {
    p += std::snprintf(p, 32, sink.RealFormat, value);
    if (++sink.OnLine < sink.RealsPerLine) {
      sink.Used += static_cast<std::size_t>(p - start);
      return;
    }
    sink.OnLine = 0;
  } else if (sink.HexReals) {
    // "-0x1.8p+3": to_chars writes neither the sign before the prefix nor the prefix.
    if (std::signbit(value)) *p++ = '-';
    *p++ = '0';
    *p++ = 'x';
    p = std::to_chars(p, p + 32, std::fabs(value), std::chars_format::hex).ptr;
  } else {
    p = std::to_chars(p, p + 32, value).ptr;
  }
  p = PutLineEnd(sink, p);
  sink.Used += static_cast<std::size_t>(p - start);
}

// Integers right-aligned in ten columns, eight a line.
void WriteFixedIntegers(TextSink& sink, const std::int64_t* values, int count) {
  for (int i = 0; i < count; ++i) {
    char* start = Reserve(sink);
    char digits[24];
    const int length = static_cast<int>(std::to_chars(digits, digits + sizeof digits, values[i]).ptr - digits);
    char* p = start;
    for (int pad = length; pad < 10; ++pad) *p++ = ' ';
    std::memcpy(p, digits, static_cast<std::size_t>(length));
    p += length;
    if (++sink.OnLine == 8) {
      p = PutLineEnd(sink, p);
      sink.OnLine = 0;
    }
    sink.Used += static_cast<std::size_t>(p - start);
  }
}

// One line of integers separated by blanks, or, in the fixed style, the
// integers of an array's record that the array's lines take eight a line.
void WriteIntegerLine(TextSink& sink, const std::int64_t* values, int count) {
  if (sink.FixedIntegers) {
    WriteFixedIntegers(sink, values, count);
    return;
  }
  char* start = Reserve(sink);
  char* p = start;
  for (int i = 0; i < count; ++i) {
    if (i != 0) *p++ = ' ';
    p = PutInteger(p, values[i]);
  }
  p = PutLineEnd(sink, p);
  sink.Used += static_cast<std::size_t>(p - start);
}

// ---------------------------------------------------------------------------
// Geometry of the block

struct Block {
  std::uint64_t N[3];  // cells per axis
  double Origin[3];
  double Spacing[3];
  double JitterFraction;
  std::uint64_t Seed;
};

struct GridIndex {
  std::uint64_t I[3];
};

inline std::uint64_t PointsAlong(const Block& block, int axis) { return block.N[axis] + 1; }

// 0-based point number of the grid position; x runs fastest, then y, then z.
inline std::uint64_t PointNumber(const Block& block, std::uint64_t i, std::uint64_t j,
                                 std::uint64_t k) {
  return i + PointsAlong(block, 0) * (j + PointsAlong(block, 1) * k);
}

inline GridIndex GridPosition(const Block& block, std::uint64_t point) {
  GridIndex g;
  g.I[0] = point % PointsAlong(block, 0);
  point /= PointsAlong(block, 0);
  g.I[1] = point % PointsAlong(block, 1);
  g.I[2] = point / PointsAlong(block, 1);
  return g;
}

// splitmix64 finaliser: a well-mixed 64-bit value from any counter.
inline std::uint64_t Mix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Coordinate of one point along one axis. Points on an outer face stay on
// its plane, so the domain is an exact box and the boundary is flat; along
// the other axes they move like any other point. A shift of at most a tenth
// of the cell size per axis keeps every tetrahedron of both splits positive.
inline double Coordinate(const Block& block, const GridIndex& g, std::uint64_t point, int axis) {
  double base = block.Origin[axis] + static_cast<double>(g.I[axis]) * block.Spacing[axis];
  if (g.I[axis] == 0 || g.I[axis] == block.N[axis]) return base;
  std::uint64_t bits = Mix(block.Seed * 0x100000001B3ull ^ (point * 3 + static_cast<std::uint64_t>(axis)));
  double unit = static_cast<double>(bits >> 11) * 0x1.0p-53;  // [0, 1)
  return base + (2.0 * unit - 1.0) * block.JitterFraction * block.Spacing[axis];
}

// ---------------------------------------------------------------------------
// Flow: a wind over the ground (y is up) with a boundary-layer profile,
// small smooth disturbances, and an energy from an ideal gas.

struct FlowValues {
  double Density;
  double Momentum[3];
  double Energy;
};

FlowValues FlowAt(const Block& block, const double* position) {
  constexpr double Pi = 3.14159265358979323846;
  double extent[3];
  double unit[3];  // position scaled to [0, 1] over the domain
  for (int a = 0; a < 3; ++a) {
    extent[a] = static_cast<double>(block.N[a]) * block.Spacing[a];
    unit[a] = (position[a] - block.Origin[a]) / extent[a];
  }
  double height = unit[1];
  FlowValues flow;
  flow.Density = 1.225 * (1.0 - 0.1 * height) +
                 0.02 * std::sin(2.0 * Pi * unit[0]) * std::cos(2.0 * Pi * unit[2]);
  double velocity[3];
  velocity[0] = 10.0 * std::pow(0.02 + height, 1.0 / 7.0) + 0.5 * std::sin(3.0 * Pi * unit[2]);
  velocity[1] = 0.4 * std::sin(Pi * unit[0]) * std::sin(Pi * height);
  velocity[2] = 2.0 * std::cos(Pi * unit[0]) * height - 0.3;
  double speedSquared = 0.0;
  for (int a = 0; a < 3; ++a) {
    flow.Momentum[a] = flow.Density * velocity[a];
    speedSquared += velocity[a] * velocity[a];
  }
  double pressure = 101325.0 * (1.0 - 0.05 * height) + 50.0 * std::cos(2.0 * Pi * unit[0]);
  flow.Energy = pressure / 0.4 + 0.5 * flow.Density * speedSquared;
  return flow;
}

// ---------------------------------------------------------------------------
// Cell splits. A corner of a cell is a 3-bit code: bit 0 is +x, bit 1 +y,
// bit 2 +z.
//
//        6-------7
//       /|      /|      6 tetrahedra: every one holds the diagonal 0-7;
//      4-------5 |      each face is cut along the diagonal from its
//      | 2-----|-3      lowest to its highest corner.
//      |/      |/       5 tetrahedra: four corner tetrahedra and a central
//      0-------1        one; the split alternates with the cell's parity
//                       so that neighbouring faces are cut alike.

struct SplitTemplate {
  int Count;
  int Corners[6][4];
};

// Swaps two corners of each tetrahedron with negative volume, so that every
// written tetrahedron is positively oriented.
void Orient(SplitTemplate& split) {
  for (int t = 0; t < split.Count; ++t) {
    int* c = split.Corners[t];
    int e[3][3];
    for (int v = 0; v < 3; ++v)
      for (int a = 0; a < 3; ++a) e[v][a] = ((c[v + 1] >> a) & 1) - ((c[0] >> a) & 1);
    int det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
              e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
              e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
    if (det < 0) std::swap(c[2], c[3]);
  }
}

SplitTemplate SixTetras() {
  SplitTemplate split{6, {}};
  const int order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (int t = 0; t < 6; ++t) {
    int first = 1 << order[t][0];
    int second = first | (1 << order[t][1]);
    int* c = split.Corners[t];
    c[0] = 0;
    c[1] = first;
    c[2] = second;
    c[3] = 7;
  }
  Orient(split);
  return split;
}

// Central tetrahedron on the corners of even (parity 0) or odd (parity 1)
// bit count; the four corner tetrahedra at the others.
SplitTemplate FiveTetras(int parity) {
  SplitTemplate split{5, {}};
  int t = 0;
  int central[4];
  int used = 0;
  for (int corner = 0; corner < 8; ++corner) {
    int bitCount = (corner & 1) + ((corner >> 1) & 1) + ((corner >> 2) & 1);
    if (bitCount % 2 == parity) {
      central[used++] = corner;
    } else {
      int* c = split.Corners[t++];
      c[0] = corner;
      c[1] = corner ^ 1;
      c[2] = corner ^ 2;
      c[3] = corner ^ 4;
    }
  }
  std::copy(central, central + 4, split.Corners[4]);
  Orient(split);
  return split;
}

// ---------------------------------------------------------------------------
// Boundary triangles: each outer face is a grid of quads in its own (u, v)
// axes, u and v following the face's axis cyclically, so u x v points along
// +axis. Each quad gives two triangles cut along the same diagonal as the
// cells behind it, wound so that their normals point out of the domain.

struct Face {
  int Axis;
  bool High;
};

constexpr Face Faces[6] = {{0, false}, {0, true}, {1, false}, {1, true}, {2, false}, {2, true}};

std::uint64_t QuadCount(const Block& block, const Face& face) {
  return block.N[(face.Axis + 1) % 3] * block.N[(face.Axis + 2) % 3];
}

// Calls emit(a, b, c) with the 0-based corners of every triangle of a face.
template <typename Emit>
void ForEachFaceTriangle(const Block& block, const Face& face, bool fiveTetras, Emit emit) {
  int u = (face.Axis + 1) % 3;
  int v = (face.Axis + 2) % 3;
  std::uint64_t fixed = face.High ? block.N[face.Axis] : 0;
  auto point = [&](std::uint64_t iu, std::uint64_t iv) {
    std::uint64_t idx[3];
    idx[face.Axis] = fixed;
    idx[u] = iu;
    idx[v] = iv;
    return PointNumber(block, idx[0], idx[1], idx[2]);
  };
  for (std::uint64_t iv = 0; iv < block.N[v]; ++iv) {
    for (std::uint64_t iu = 0; iu < block.N[u]; ++iu) {
      std::uint64_t q00 = point(iu, iv), q10 = point(iu + 1, iv);
      std::uint64_t q11 = point(iu + 1, iv + 1), q01 = point(iu, iv + 1);
      // The 6-split cuts every face from its low to its high corner; the
      // 5-split cuts between the points of even i+j+k.
      bool lowHigh = !fiveTetras || (fixed + iu + iv) % 2 == 0;
      std::uint64_t tri[2][3];
      if (lowHigh) {
        tri[0][0] = q00, tri[0][1] = q10, tri[0][2] = q11;
        tri[1][0] = q00, tri[1][1] = q11, tri[1][2] = q01;
      } else {
        tri[0][0] = q00, tri[0][1] = q10, tri[0][2] = q01;
        tri[1][0] = q10, tri[1][1] = q11, tri[1][2] = q01;
      }
      for (auto& t : tri) {
        // Counter-clockwise in (u, v) faces +axis; the low face looks the other way.
        if (face.High)
          emit(t[0], t[1], t[2]);
        else
          emit(t[0], t[2], t[1]);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The two files

struct CaseCounts {
  std::uint64_t Points;
  std::uint64_t Triangles;
  std::uint64_t Tetras;
};

CaseCounts CountCase(const Block& block, bool fiveTetras) {
  CaseCounts counts;
  counts.Points = PointsAlong(block, 0) * PointsAlong(block, 1) * PointsAlong(block, 2);
  counts.Triangles = 0;
  for (const Face& face : Faces) counts.Triangles += 2 * QuadCount(block, face);
  counts.Tetras = (fiveTetras ? 5 : 6) * block.N[0] * block.N[1] * block.N[2];
  return counts;
}

// A header's three integers, on a line of their own in every style.
void WriteHeaderLine(TextSink& sink, const std::int64_t* header) {
  const bool fixed = sink.FixedIntegers;
  sink.FixedIntegers = false;
  WriteIntegerLine(sink, header, 3);
  sink.FixedIntegers = fixed;
}

void WriteGridBody(TextSink& sink, const Block& block, const CaseOptions& options,
                   const CaseCounts& counts) {
  std::int64_t header[3] = {static_cast<std::int64_t>(counts.Points),
                            static_cast<std::int64_t>(counts.Triangles),
                            static_cast<std::int64_t>(counts.Tetras)};
  WriteHeaderLine(sink, header);

  for (int axis = 0; axis < 3; ++axis) {
    for (std::uint64_t p = 0; p < counts.Points; ++p)
      WriteRealLine(sink, Coordinate(block, GridPosition(block, p), p, axis));
    EndColumn(sink);
  }

  for (const Face& face : Faces) {
    ForEachFaceTriangle(block, face, options.FiveTetras,
                        [&](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
                          std::int64_t corners[3] = {static_cast<std::int64_t>(a + 1),
                                                     static_cast<std::int64_t>(b + 1),
                                                     static_cast<std::int64_t>(c + 1)};
                          WriteIntegerLine(sink, corners, 3);
                        });
  }
  EndColumn(sink);
  for (int f = 0; f < 6; ++f) {
    std::int64_t id = options.SurfaceIds[f];
    for (std::uint64_t t = 2 * QuadCount(block, Faces[f]); t != 0; --t) WriteIntegerLine(sink, &id, 1);
  }
  EndColumn(sink);

  const SplitTemplate six = SixTetras();
  const SplitTemplate five[2] = {FiveTetras(0), FiveTetras(1)};
  for (std::uint64_t k = 0; k < block.N[2]; ++k) {
    for (std::uint64_t j = 0; j < block.N[1]; ++j) {
      for (std::uint64_t i = 0; i < block.N[0]; ++i) {
        std::uint64_t corner[8];
        for (int c = 0; c < 8; ++c)
          corner[c] = PointNumber(block, i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1));
        const SplitTemplate& split = options.FiveTetras ? five[(i + j + k) % 2] : six;
        for (int t = 0; t < split.Count; ++t) {
          std::int64_t pids[4];
          for (int v = 0; v < 4; ++v) pids[v] = static_cast<std::int64_t>(corner[split.Corners[t][v]] + 1);
          WriteIntegerLine(sink, pids, 4);
        }
      }
    }
  }
  EndColumn(sink);
}

void WriteFlowBody(TextSink& sink, const Block& block, const CaseOptions& options,
                   const CaseCounts& counts) {
  std::int64_t header[3] = {static_cast<std::int64_t>(counts.Points), options.FlowHeaderExtra[0],
                            options.FlowHeaderExtra[1]};
  WriteHeaderLine(sink, header);
  // File order: density, x, y and z momentum, energy.
  for (int field = 0; field < 5; ++field) {
    for (std::uint64_t p = 0; p < counts.Points; ++p) {
      GridIndex g = GridPosition(block, p);
      double position[3];
      for (int a = 0; a < 3; ++a) position[a] = Coordinate(block, g, p, a);
      FlowValues flow = FlowAt(block, position);
      double value = field == 0 ? flow.Density : field == 4 ? flow.Energy : flow.Momentum[field - 1];
      WriteRealLine(sink, value);
    }
    EndColumn(sink);
  }
}

// Writes one file under a temporary name and renames it into place, so an
// interrupted run never leaves a complete-looking case behind.
template <typename Body>
bool WriteCaseFile(const std::filesystem::path& path, const CaseOptions& options, std::uint64_t& bytes,
                   Body body) {
  std::filesystem::path partial = path;
  partial += ".partial";
  TextSink sink;
  sink.File = std::fopen(partial.string().c_str(), "wb");
  if (sink.File == nullptr) {
    std::fprintf(stderr, "make_case: cannot create %s: %s\n", partial.string().c_str(),
                 std::strerror(errno));
    return false;
  }
  sink.Buffer = std::make_unique<char[]>(SinkCapacity);
  sink.Crlf = options.Crlf;
  sink.HexReals = options.HexReals;
  if (options.Reals != "shortest") {
    sink.RealFormat = options.Reals.c_str();
    sink.RealsPerLine = options.Reals[1] == '.' ? 1 : 5;
  }
  sink.FixedIntegers = options.Integers == "%10d";
  body(sink);
  FlushSink(sink);
  if (std::fclose(sink.File) != 0) sink.Failed = true;
  if (sink.Failed) {
    std::fprintf(stderr, "make_case: writing %s failed\n", partial.string().c_str());
    return false;
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  if (error) {
    std::fprintf(stderr, "make_case: cannot rename %s: %s\n", partial.string().c_str(),
                 error.message().c_str());
    return false;
  }
  bytes = sink.Written;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CaseOptions options;
  if (!ParseOptions(argc, argv, options)) {
    PrintUsage();
    return 2;
  }
  if (options.TetraTarget != 0) PickCells(options);

  Block block;
  for (int a = 0; a < 3; ++a) {
    block.N[a] = options.Cells[a];
    block.Spacing[a] = a == 1 ? 0.75 : 1.0;  // slightly flat cells, y up
  }
  // Centred on x = z = 0 with the ground at y = 0, so coordinates of both
  // signs occur.
  block.Origin[0] = -0.5 * static_cast<double>(block.N[0]) * block.Spacing[0];
  block.Origin[1] = 0.0;
  block.Origin[2] = -0.5 * static_cast<double>(block.N[2]) * block.Spacing[2];
  block.JitterFraction = options.Jitter;
  block.Seed = options.Seed;

  // Counts are checked against the case format's 32-bit fields before
  // anything is multiplied further.
  constexpr std::uint64_t Limit = std::numeric_limits<std::uint32_t>::max();
  for (std::uint64_t n : block.N) {
    if (n > (1u << 20)) {
      std::fputs("make_case: too many cells along one axis\n", stderr);
      return 2;
    }
  }
  CaseCounts counts = CountCase(block, options.FiveTetras);
  if (counts.Points > Limit || counts.Triangles > Limit || counts.Tetras > Limit) {
    std::fputs("make_case: a count exceeds the 32-bit fields of the case format\n", stderr);
    return 2;
  }

  std::error_code error;
  std::filesystem::path dir = options.OutDir;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "make_case: cannot create %s: %s\n", options.OutDir.c_str(),
                 error.message().c_str());
    return 1;
  }

  auto start = std::chrono::steady_clock::now();
  std::uint64_t gridBytes = 0, flowBytes = 0;
  if (!WriteCaseFile(dir / "city.fgrid", options, gridBytes,
                     [&](TextSink& sink) { WriteGridBody(sink, block, options, counts); }))
    return 1;
  if (!WriteCaseFile(dir / "city.fflow", options, flowBytes,
                     [&](TextSink& sink) { WriteFlowBody(sink, block, options, counts); }))
    return 1;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("cells %llu x %llu x %llu, %d tetrahedra each\n",
              static_cast<unsigned long long>(block.N[0]), static_cast<unsigned long long>(block.N[1]),
              static_cast<unsigned long long>(block.N[2]), options.FiveTetras ? 5 : 6);
  std::printf("%s: %llu points, %llu triangles, %llu tetrahedra, %llu bytes\n",
              (dir / "city.fgrid").string().c_str(), static_cast<unsigned long long>(counts.Points),
              static_cast<unsigned long long>(counts.Triangles),
              static_cast<unsigned long long>(counts.Tetras), static_cast<unsigned long long>(gridBytes));
  std::printf("%s: %llu points, %llu bytes\n", (dir / "city.fflow").string().c_str(),
              static_cast<unsigned long long>(counts.Points), static_cast<unsigned long long>(flowBytes));
  std::printf("surface ids (x-,x+,y-,y+,z-,z+): %d,%d,%d,%d,%d,%d\n", options.SurfaceIds[0],
              options.SurfaceIds[1], options.SurfaceIds[2], options.SurfaceIds[3], options.SurfaceIds[4],
              options.SurfaceIds[5]);
  std::printf("written in %.2f s (%.0f MB/s)\n", seconds,
              static_cast<double>(gridBytes + flowBytes) / 1e6 / std::max(seconds, 1e-9));
  return 0;
}
