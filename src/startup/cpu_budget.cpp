#include "startup/cpu_budget.h"

#include "startup/whole_number.h"
#include "util/format.h"
#include "util/utf8.h"

namespace ww {

std::optional<int> cpuBudgetFromValue(const Value& value) {
  return wholeNumberIn(value, kMinCpuBudgetPercent, kMaxCpuBudgetPercent);
}

std::optional<int> parseCpuBudget(std::string_view text) {
  return parseWholeNumberIn(text, kMinCpuBudgetPercent, kMaxCpuBudgetPercent);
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
