#include "startup/whole_number.h"

#include <cmath>
#include <cstdint>

namespace ww {

std::optional<int> wholeNumberIn(const Value& value, int lo, int hi) {
  if (value.isInteger()) {
    const int64_t v = *value.asInt64();
    if (v < lo || v > hi) return std::nullopt;
    return static_cast<int>(v);
  }
  if (value.isDouble()) {
    const double d = *value.asDouble();
    if (!std::isfinite(d) || std::floor(d) != d || d < lo || d > hi) return std::nullopt;
    return static_cast<int>(d);
  }
  return std::nullopt;
}

std::optional<int> parseWholeNumberIn(std::string_view text, int lo, int hi) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > hi) return std::nullopt;
  }
  if (value < lo) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace ww
