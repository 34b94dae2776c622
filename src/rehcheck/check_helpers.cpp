/*
 * Turns values and faults into the text that the checks report. The two fault builders fill in
 * offset, record and reason and return Violation, so a check can return their result directly.
 */
#include "rehcheck/check_helpers.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

std::string FormatDouble(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  // Prefer the shorter form when it reads back as the same value.
  for (int digits = 6; digits < 17; ++digits) {
    // %g drops trailing zeros, so 0.5 prints as "0.5" even at six digits, while 0.1 + 0.2 needs
    // all 17 and falls through to the first form. So does NaN, which equals nothing.
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "%.*g", digits, value);
    if (std::strtod(shorter, nullptr) == value) return shorter;
  }
  return text;
}

std::string FormatBox(const double* box) {
  return "x (" + FormatDouble(box[0]) + ", " + FormatDouble(box[1]) + ") y (" + FormatDouble(box[2]) + ", " +
         FormatDouble(box[3]) + ") z (" + FormatDouble(box[4]) + ", " + FormatDouble(box[5]) + ")";
}

std::string Format(const char* format, ...) {
  // Longer results are cut to 511 characters, so text of unbounded length is better joined
  // outside.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

InspectStatus CutShort(InspectFault& fault, std::uint64_t fileSize, std::uint64_t recordStart,
                       std::uint64_t recordSize, const std::string& record,
                       const std::string& framing) {
  fault.Offset = recordStart;
  fault.Record = record;
  // Unsigned, so recordStart must not lie beyond fileSize. A 2-byte file checked for its 4-byte
  // magic "ends 2 bytes into this 4-byte record"; an empty one takes the other wording.
  const auto into = Ull(fileSize - recordStart);
  const auto size = Ull(recordSize);
  fault.Reason = into == 0 ? Format("cut short: the file ends where this %llu-byte record should begin", size)
                           : Format("cut short: the file ends %llu bytes into this %llu-byte record", into, size);
  if (!framing.empty()) fault.Reason += " (" + framing + ")";
  return InspectStatus::Violation;
}

InspectStatus MagnitudeFault(InspectFault& fault, std::uint64_t recordStart, std::uint64_t index,
                             const unsigned char* vertexRecord) {
  const double x = LoadDouble(vertexRecord + RehMomentumOffset);
  const double y = LoadDouble(vertexRecord + RehMomentumOffset + RehFieldSize);
  const double z = LoadDouble(vertexRecord + RehMomentumOffset + 2 * RehFieldSize);
  fault.Offset = recordStart + RehMagnitudeOffset;
  fault.Record = Format("vertex record %llu", Ull(index));
  // The length is summed in the same order as in MagnitudeMatches, so the number shown is the one
  // that the stored value was compared with.
  fault.Reason = "MomentumMagnitude " + FormatDouble(LoadDouble(vertexRecord + RehMagnitudeOffset)) +
                 " is not the length " + FormatDouble(std::sqrt((x * x + y * y) + z * z)) +
                 " of the momentum (" + FormatDouble(x) + ", " + FormatDouble(y) + ", " +
                 FormatDouble(z) + ")";
  return InspectStatus::Violation;
}
