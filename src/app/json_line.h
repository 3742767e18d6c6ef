// Writing the commands' JSON: numbers rounded to the precision they are
// shown with, and one object as one line.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ww {

// `value` rounded to `decimals` places (2 for 0.01) as a JSON number that
// prints as that decimal (6.74, not 6.7400000000000002); null for a value
// that is not finite. A result of zero is 0.0, never -0.0.
nlohmann::ordered_json roundedNumber(double value, int decimals);
nlohmann::ordered_json roundedNumber(const std::optional<double>& value, int decimals);

// A value or null.
template <typename T>
nlohmann::ordered_json orNull(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The object as one line of compact JSON ending in "\n", its keys in the
// order they were added. Text that is not valid UTF-8 (a process name cut
// inside a character, a charger's description) gets U+FFFD in place of each
// bad byte instead of an exception. The serializer writes numbers the same
// in every locale.
std::string jsonLine(const nlohmann::ordered_json& object);

}  // namespace ww
