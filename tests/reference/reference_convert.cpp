// A deliberately plain converter, written line by line from the description of
// the dialogue and the file layouts: fscanf and strtod reading, three passes
// per surface id, and a full rescan of every tetrahedron for every box. It
// shares no code with the program and serves as the oracle of the equivalence
// tests, of the differential fuzzer and the yardstick of the speed comparison.
// It assumes well-formed input.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Point { double v[9]; };  // X Y Z Density Energy XMom YMom ZMom Magnitude
struct Face { std::uint32_t p[3]; std::int32_t id; };
struct Cell { std::uint32_t p[4]; };

char directory[128];
char name[256];
std::uint32_t pointCount, faceCount, cellCount, maxSurfaceId;
std::vector<Point> points;
std::vector<Face> faces;
std::vector<Cell> cells;
Point lowest, highest;
double centreX, centreZ;

// Output names take the backslash on Windows, as the dialogue describes them.
#ifdef _WIN32
#define OUTPUT_SEPARATOR "\\"
#else
#define OUTPUT_SEPARATOR "/"
#endif

void Say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// One real, as C's "%lf" reads it: the longest text that is a real or the
// beginning of one, taken character by character (an optional sign, then
// digits with or without a point and an optional exponent; or "0x" and
// hexadecimal digits with or without a point and an optional binary exponent;
// or inf, infinity, nan and nan(chars)), its value as strtod gives it. Text
// that only begins a real ("1e", "1e+", "0x", "infin", "nan(") is a failure.
// glibc's fscanf takes some of those, and stops a NaN before its "(chars)",
// so the text is gathered here by hand and handed to strtod. (MinGW's fscanf
// can also be off in the last place where its strtod is not.)
bool ReadReal(std::FILE* f, double& value) {
  int c = std::getc(f);
  while (c != EOF && std::isspace(c)) c = std::getc(f);
  std::string text;
  auto takeOne = [&] {
    text += static_cast<char>(c);
    c = std::getc(f);
  };
  // Takes characters while accept says so; returns how many.
  auto take = [&](auto accept) {
    int taken = 0;
    for (; c != EOF && accept(c); ++taken) takeOne();
    return taken;
  };
  auto isDigit = [](int d) { return std::isdigit(d) != 0; };
  auto isHexDigit = [](int d) { return std::isxdigit(d) != 0; };
  bool whole = false;
  if (c == '+' || c == '-') takeOne();
  if (std::isalpha(c) && std::tolower(c) != 'n') {
    // A prefix of "infinity": whole at "inf" and at "infinity".
    const char* word = "infinity";
    int letters = 0;
    while (c != EOF && word[letters] != '\0' && std::tolower(c) == word[letters]) {
      takeOne();
      ++letters;
    }
    whole = letters == 3 || letters == 8;
  } else if (std::isalpha(c)) {
    // A prefix of "nan", then "(chars)" if a '(' follows.
    const char* word = "nan";
    int letters = 0;
    while (c != EOF && word[letters] != '\0' && std::tolower(c) == word[letters]) {
      takeOne();
      ++letters;
    }
    whole = letters == 3;
    if (whole && c == '(') {
      takeOne();
      take([](int d) { return std::isalnum(d) != 0 || d == '_'; });
      whole = c == ')';
      if (whole) takeOne();
    }
  } else if (c == '0') {
    takeOne();
    whole = true;
    if (c == 'x' || c == 'X') {
      takeOne();
      int digits = take(isHexDigit);
      if (c == '.') {
        takeOne();
        digits += take(isHexDigit);
      }
      whole = digits > 0;
      if (whole && (c == 'p' || c == 'P')) {
        takeOne();
        if (c == '+' || c == '-') takeOne();
        whole = take(isDigit) > 0;
      }
    } else {
      take(isDigit);
      if (c == '.') {
        takeOne();
        take(isDigit);
      }
      if (c == 'e' || c == 'E') {
        takeOne();
        if (c == '+' || c == '-') takeOne();
        whole = take(isDigit) > 0;
      }
    }
  } else {
    int digits = take(isDigit);
    if (c == '.') {
      takeOne();
      digits += take(isDigit);
    }
    whole = digits > 0;
    if (whole && (c == 'e' || c == 'E')) {
      takeOne();
      if (c == '+' || c == '-') takeOne();
      whole = take(isDigit) > 0;
    }
  }
  if (c != EOF) std::ungetc(c, f);
  if (!whole) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

std::FILE* OpenCase() {
  struct stat st;
  if (stat(name, &st) != 0) {
    int e = errno;
    std::printf("Unable to open \"%s\"\n", name);
    std::fflush(stdout);
    std::fprintf(stderr, "\t: %s\n", std::strerror(e));
    std::exit(-1);
  }
  std::FILE* f = std::fopen(name, "r");
  if (!f) std::exit(-1);
  return f;
}

void ReadGrid(std::FILE* f) {
  long n, t, k;
  if (std::fscanf(f, "%li %li %li", &n, &t, &k) != 3) std::exit(-1);
  pointCount = static_cast<std::uint32_t>(n);
  faceCount = static_cast<std::uint32_t>(t);
  cellCount = static_cast<std::uint32_t>(k);
  std::printf("File contains %u points, %u Triangles, and %u Volume Tetrahedra\n", pointCount,
              faceCount, cellCount);
  std::fflush(stdout);
  points.resize(pointCount);
  Say("Reading points...\n");
  for (int p = 0; p < 3; ++p) {
    std::printf("\tReading index %i/3\n", p + 1);
    std::fflush(stdout);
    for (std::uint32_t i = 0; i < pointCount; ++i)
      if (!ReadReal(f, points[i].v[p])) std::exit(-1);
  }
  faces.resize(faceCount);
  Say("Reading Faces...\n");
  for (auto& face : faces) {
    long a, b, c;
    if (std::fscanf(f, "%li %li %li", &a, &b, &c) != 3) std::exit(-1);
    face.p[0] = static_cast<std::uint32_t>(a - 1);
    face.p[1] = static_cast<std::uint32_t>(b - 1);
    face.p[2] = static_cast<std::uint32_t>(c - 1);
  }
  Say("\tReading face IDs...\n");
  for (auto& face : faces) {
    int id;
    if (std::fscanf(f, "%i", &id) != 1) std::exit(-1);
    face.id = id;
    if (static_cast<std::uint32_t>(id) > maxSurfaceId) maxSurfaceId = static_cast<std::uint32_t>(id);
  }
  std::printf("\tThere are %i distinct surfaces\n", static_cast<std::int32_t>(maxSurfaceId));
  std::fflush(stdout);
  Say("Reading Tetrahedra....\n");
  cells.resize(cellCount);
  for (auto& cell : cells) {
    long a, b, c, d;
    if (std::fscanf(f, "%li %li %li %li", &a, &b, &c, &d) != 4) std::exit(-1);
    cell.p[0] = static_cast<std::uint32_t>(a - 1);
    cell.p[1] = static_cast<std::uint32_t>(b - 1);
    cell.p[2] = static_cast<std::uint32_t>(c - 1);
    cell.p[3] = static_cast<std::uint32_t>(d - 1);
  }
  std::fclose(f);
}

bool ReadFlow(std::FILE* f) {
  long n;
  int a, b;
  if (std::fscanf(f, "%li %i %i", &n, &a, &b) != 3) std::exit(-1);
  if (static_cast<std::uint32_t>(n) != pointCount) {
    Say("This fflow file doesn't match the fgrid file!\n");
    return false;
  }
  const char* lines[5] = {"Reading Density...\n", "Reading X Momentum...\n", "Reading Y Momentum...\n",
                          "Reading Z Momentum...\n", "Reading Energy...\n"};
  const int field[5] = {3, 5, 6, 7, 4};
  for (int k = 0; k < 5; ++k) {
    Say(lines[k]);
    for (std::uint32_t i = 0; i < pointCount; ++i)
      if (!ReadReal(f, points[i].v[field[k]])) std::exit(-1);
  }
  std::fclose(f);
  return true;
}

double Half(double lo, double hi) {
  double mid = (lo + hi) * 0.5;
  if (std::isinf(mid) && std::isfinite(lo) && std::isfinite(hi)) mid = lo * 0.5 + hi * 0.5;
  return mid;
}

void Ranges() {
  Say("Computing Min & Max...\n");
  if (pointCount > 0) {
    for (std::uint32_t i = 0; i < pointCount; ++i) {
      double* v = points[i].v;
      v[8] = std::sqrt((v[5] * v[5] + v[6] * v[6]) + v[7] * v[7]);
      if (i == 0) lowest = highest = points[0];
      for (int f = 0; f < 9; ++f) {
        if (!(v[f] > lowest.v[f])) lowest.v[f] = v[f];
        if (!(highest.v[f] > v[f])) highest.v[f] = v[f];
      }
    }
    centreX = Half(lowest.v[0], highest.v[0]);
    centreZ = Half(lowest.v[2], highest.v[2]);
  }
  std::printf("X Range: \t%f\t%f\n", lowest.v[0], highest.v[0]);
  std::printf("Y Range: \t%f\t%f\n", lowest.v[1], highest.v[1]);
  std::printf("Z Range: \t%f\t%f\n", lowest.v[2], highest.v[2]);
  std::fflush(stdout);
}

void Header(std::FILE* f) {
  std::fwrite("SREH", 1, 4, f);
  std::fwrite(lowest.v, 8, 9, f);
  std::fwrite(highest.v, 8, 9, f);
}

void Normal(const double* p0, const double* p1, const double* p2, double* n) {
  double a[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
  double b[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  n[0] = a[1] * b[2] - a[2] * b[1];
  n[1] = a[2] * b[0] - a[0] * b[2];
  n[2] = a[0] * b[1] - a[1] * b[0];
  float length = static_cast<float>(std::sqrt(std::fabs((n[0] * n[0] + n[1] * n[1]) + n[2] * n[2])));
  if (length == 0.0f) {
    n[0] = n[1] = n[2] = 0.0;
  } else {
    n[0] /= length;
    n[1] /= length;
    n[2] /= length;
  }
}

void Surfaces() {
  Say("Writing surface files...\n");
  std::int32_t top = static_cast<std::int32_t>(maxSurfaceId);
  for (std::int32_t id = top; id >= 0; --id) {
    std::snprintf(name, sizeof name, "%s" OUTPUT_SEPARATOR "surface-%i.reh", directory, id);
    std::printf("\tWriting \"%s\"...\n", name);
    std::fflush(stdout);
    std::vector<std::uint32_t> local(pointCount, 0xFFFFFFFFu);
    std::uint32_t v = 0, t = 0;
    for (const Face& face : faces) {
      if (face.id != id) continue;
      ++t;
      for (int c = 0; c < 3; ++c)
        if (local[face.p[c]] == 0xFFFFFFFFu) local[face.p[c]] = v++;
    }
    std::printf("\t\t Surface contains %u vertices & %u triangles\n", v, t);
    std::fflush(stdout);
    std::FILE* f = std::fopen(name, "wb");
    if (!f) std::exit(-1);
    Header(f);
    std::fwrite(&v, 4, 1, f);
    std::fwrite(&t, 4, 1, f);
    std::uint32_t running = 0;
    for (const Face& face : faces) {
      if (face.id != id) continue;
      for (int c = 0; c < 3; ++c)
        if (local[face.p[c]] == running) {
          std::fwrite(points[face.p[c]].v, 8, 9, f);
          ++running;
        }
    }
    for (const Face& face : faces) {
      if (face.id != id) continue;
      for (int c = 0; c < 3; ++c) std::fwrite(&local[face.p[c]], 4, 1, f);
      double n[3];
      Normal(points[face.p[0]].v, points[face.p[1]].v, points[face.p[2]].v, n);
      std::fwrite(n, 8, 3, f);
    }
    std::fclose(f);
  }
}

bool Inside(const Cell& cell, const double* box) {
  for (int c = 0; c < 4; ++c) {
    const double* p = points[cell.p[c]].v;
    if (box[0] < p[0] && p[0] < box[1] && box[2] < p[1] && p[1] < box[3] && box[4] < p[2] &&
        p[2] < box[5])
      return true;
  }
  return false;
}

int Blocks(std::FILE* f, const double* box) {
  std::vector<std::uint32_t> list;
  list.reserve(100000);
  for (std::uint32_t i = 0; i < cellCount && list.size() < 100000; ++i)
    if (Inside(cells[i], box)) list.push_back(i);
  if (list.size() < 100000) {
    std::printf("Writing a block containing %i tetras...\n", static_cast<int>(list.size()));
    std::fflush(stdout);
    std::fwrite(box, 8, 6, f);
    std::uint32_t k = static_cast<std::uint32_t>(list.size());
    std::fwrite(&k, 4, 1, f);
    for (std::uint32_t i : list) std::fwrite(cells[i].p, 4, 4, f);
    return 1;
  }
  double dx = box[1] - box[0], dy = box[3] - box[2], dz = box[5] - box[4];
  int axis = (dx >= dy && dx >= dz) ? 0 : (dy > dx && dy >= dz) ? 1 : 2;
  double mid = Half(box[2 * axis], box[2 * axis + 1]);
  double lower[6], upper[6];
  std::memcpy(lower, box, sizeof lower);
  std::memcpy(upper, box, sizeof upper);
  lower[2 * axis + 1] = mid;
  upper[2 * axis] = mid;
  int written = Blocks(f, lower);
  return written + Blocks(f, upper);
}

void Volume() {
  std::snprintf(name, sizeof name, "%s" OUTPUT_SEPARATOR "volume.reh", directory);
  std::printf("Writing \"%s\"...\n", name);
  std::fflush(stdout);
  std::FILE* f = std::fopen(name, "wb");
  if (!f) std::exit(-1);
  Header(f);
  std::fwrite(&pointCount, 4, 1, f);
  for (const Point& p : points) std::fwrite(p.v, 8, 9, f);
  const double x0 = lowest.v[0], x1 = highest.v[0], y0 = lowest.v[1], y1 = highest.v[1],
               z0 = lowest.v[2], z1 = highest.v[2];
  const double quadrants[4][6] = {{x0, centreX, y0, y1, z0, centreZ},
                                  {x0, centreX, y0, y1, centreZ, z1},
                                  {centreX, x1, y0, y1, z0, centreZ},
                                  {centreX, x1, y0, y1, centreZ, z1}};
  int total = 0;
  for (int q = 0; q < 4; ++q) {
    std::printf("Quadrant %i\n", q + 1);
    std::fflush(stdout);
    total += Blocks(f, quadrants[q]);
  }
  std::fclose(f);
  std::printf("%i blocks written to disk...\n", total);
  std::fflush(stdout);
}

}  // namespace

int main() {
  Say("Enter the path where city.fgrid & fflow can be found:\n");
  if (std::scanf("%127s", directory) != 1) return -1;
  std::snprintf(name, sizeof name, "%s/city.fgrid", directory);
  ReadGrid(OpenCase());
  std::snprintf(name, sizeof name, "%s/city.fflow", directory);
  if (!ReadFlow(OpenCase())) return -1;
  Ranges();
  Surfaces();
  Volume();
  Say("Complete!\n\tPress enter to exit.\n");
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
  if (c != EOF)
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
  return 0;
}
