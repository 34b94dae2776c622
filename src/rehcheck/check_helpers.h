// Small pieces shared by the checks: reading fields out of record bytes, the
// names of the nine vertex fields, and the wording of common faults.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "rehcheck/rehcheck.h"
#include "rehcheck/reh_layout.h"

// The files are little-endian, and so must be the host, so that a field is
// its bytes copied out.
static_assert(std::endian::native == std::endian::little, "reh-inspect reads little-endian fields in place");

inline std::uint32_t LoadU32(const unsigned char* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

inline double LoadDouble(const unsigned char* bytes) {
  double value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// A count as printf's %llu takes it.
inline unsigned long long Ull(std::uint64_t value) { return static_cast<unsigned long long>(value); }

inline constexpr const char* VertexFieldNames[9] = {
    "X",         "Y",         "Z",         "Density",          "Energy",
    "XMomentum", "YMomentum", "ZMomentum", "MomentumMagnitude"};

// Shortest text that reads back as the same double.
std::string FormatDouble(double value);

// A box's six bounds as "x (min, max) y (min, max) z (min, max)".
std::string FormatBox(const double* box);

// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Fills fault for a record that the end of the file cuts short. framing says
// which counts put the end where, e.g. "V = 5 and T = 3 frame 624 bytes".
InspectStatus CutShort(InspectFault& fault, std::uint64_t fileSize, std::uint64_t recordStart,
                       std::uint64_t recordSize, const std::string& record,
                       const std::string& framing);

// A vertex record's MomentumMagnitude is the length of its momentum, computed
// as the converter does: sqrt((x*x + y*y) + z*z) in double precision.
inline bool MagnitudeMatches(const unsigned char* vertexRecord) {
  const double x = LoadDouble(vertexRecord + RehMomentumOffset);
  const double y = LoadDouble(vertexRecord + RehMomentumOffset + RehFieldSize);
  const double z = LoadDouble(vertexRecord + RehMomentumOffset + 2 * RehFieldSize);
  const double stored = LoadDouble(vertexRecord + RehMagnitudeOffset);
  const double length = std::sqrt((x * x + y * y) + z * z);
  return stored == length || (std::isnan(stored) && std::isnan(length));
}

// The fault for a vertex record whose MomentumMagnitude is not its momentum's length.
InspectStatus MagnitudeFault(InspectFault& fault, std::uint64_t recordStart, std::uint64_t index,
                             const unsigned char* vertexRecord);
