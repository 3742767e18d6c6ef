// The background band's CPU budget as the user sets it: the stored setting
// and the command-line argument.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace ww {

// The settings key: a whole number of percent of one CPU per application.
inline constexpr const char* kCpuBudgetKey = "cpuBudgetPercent";
inline constexpr int kMinCpuBudgetPercent = 1;
inline constexpr int kMaxCpuBudgetPercent = 100;

// A stored budget: a whole number from 1 to 100 (an integer, or a double
// without a fraction); nothing for any other value or type.
std::optional<int> cpuBudgetFromValue(const Value& value);

// A budget given on the command line: ASCII digits only, 1 to 100.
std::optional<int> parseCpuBudget(std::string_view text);

// The argument as it may be shown inside double quotes on one line: valid
// UTF-8, with quotes, backslashes and control characters escaped.
std::string quotedArgument(std::string_view text);

}  // namespace ww
