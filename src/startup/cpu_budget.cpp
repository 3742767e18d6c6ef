#include "startup/cpu_budget.h"

#include <cmath>

#include "util/format.h"
#include "util/utf8.h"

namespace ww {
namespace {

bool inRange(int64_t v) { return v >= kMinCpuBudgetPercent && v <= kMaxCpuBudgetPercent; }

}  // namespace

std::optional<int> cpuBudgetFromValue(const Value& value) {
  if (value.isInteger()) {
    const int64_t v = *value.asInt64();
    if (inRange(v)) return static_cast<int>(v);
    return std::nullopt;
  }
  if (value.isDouble()) {
    const double d = *value.asDouble();
    if (!std::isfinite(d) || std::floor(d) != d) return std::nullopt;
    if (d < kMinCpuBudgetPercent || d > kMaxCpuBudgetPercent) return std::nullopt;
    return static_cast<int>(d);
  }
  return std::nullopt;
}

std::optional<int> parseCpuBudget(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kMaxCpuBudgetPercent) return std::nullopt;
  }
  if (!inRange(value)) return std::nullopt;
  return static_cast<int>(value);
}

std::string quotedArgument(std::string_view text) {
  std::string out;
  for (const char c : sanitizeUtf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += format("\\x%02x", byte);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace ww
