// Small helpers for text read from files and the kernel.
#pragma once

#include <string_view>

namespace ww {

// The text without the ASCII white space (space, tab, line ends, form feed,
// vertical tab) at either end.
inline std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace ww
