#include "mesh/number_syntax.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

const char* ParseReal(const char* first, const char* last, double& value) {
  // from_chars takes a leading '-' but no '+'; step over the '+' ourselves, and
  // a sign may not follow it.
  const char* p = first;
  if (p != last && *p == '+') {
    ++p;
    if (p != last && *p == '-') return nullptr;
  }
  auto [next, error] = std::from_chars(p, last, value, std::chars_format::general);
  if (error == std::errc::invalid_argument) return nullptr;
  // from_chars leaves value unset on overflow and underflow to zero, and drops
  // the payload of "nan(chars)"; strtod on the same text gives the
  // infinity, the zero or the payload. Both paths are rare.
  if (error == std::errc::result_out_of_range || (std::isnan(value) && next[-1] == ')')) {
    std::string text(first, next);
    value = std::strtod(text.c_str(), nullptr);
  }
  return next;
}
