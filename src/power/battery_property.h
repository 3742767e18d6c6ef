// Typed reads of the battery service's properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/power_source.h"
#include "platform/value.h"

namespace ww {

// A number property read as a signed 64-bit integer; nothing when it is
// missing or of another type.
inline std::optional<int64_t> intProperty(BatteryService& battery, std::string_view key) {
  const std::optional<Value> v = battery.property(key);
  if (!v) return std::nullopt;
  return v->asInt64();
}

// A number entry of a dictionary, read as a signed 64-bit integer.
inline std::optional<int64_t> intEntry(const Value& dict, std::string_view key) {
  const Value* v = dict.find(key);
  if (v == nullptr) return std::nullopt;
  return v->asInt64();
}

}  // namespace ww
