#include "platform/value.h"

#include <cmath>
#include <limits>

namespace ww {

std::optional<int64_t> Value::asInt64() const {
  if (const auto* i = std::get_if<int64_t>(&v_)) return *i;
  if (const auto* d = std::get_if<double>(&v_)) {
    if (std::isnan(*d)) return int64_t{0};
    constexpr double kMax = 9223372036854775807.0;
    if (*d >= kMax) return std::numeric_limits<int64_t>::max();
    if (*d <= -kMax) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(*d);
  }
  return std::nullopt;
}

std::optional<double> Value::asDouble() const {
  if (const auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  return std::nullopt;
}

std::optional<bool> Value::asBool() const {
  if (const auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  const auto* d = asDict();
  if (d == nullptr) return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}

}  // namespace ww
