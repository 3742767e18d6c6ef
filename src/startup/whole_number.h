// Whole numbers within a range, as settings store them and as the command
// line gives them.
#pragma once

#include <optional>
#include <string_view>

#include "platform/value.h"

namespace ww {

// A stored whole number from `lo` to `hi`: an integer, or a double without a
// fraction; nothing for any other value or type.
std::optional<int> wholeNumberIn(const Value& value, int lo, int hi);

// A whole number given as text: ASCII digits only (no sign, no blanks),
// from `lo` to `hi`.
std::optional<int> parseWholeNumberIn(std::string_view text, int lo, int hi);

}  // namespace ww
