#include "app/charger_rating.h"

#include <cmath>

#include "util/format.h"

namespace ww {
namespace {

constexpr std::string_view kActionPrefix = "chargerWatts:";

bool inRange(int64_t v) { return v >= kMinChargerWatts && v <= kMaxChargerWatts; }

}  // namespace

std::optional<int> chargerWattsFromValue(const Value& value) {
  if (value.isInteger()) {
    const int64_t v = *value.asInt64();
    if (inRange(v)) return static_cast<int>(v);
    return std::nullopt;
  }
  if (value.isDouble()) {
    const double d = *value.asDouble();
    if (!std::isfinite(d) || std::floor(d) != d) return std::nullopt;
    if (d < kMinChargerWatts || d > kMaxChargerWatts) return std::nullopt;
    return static_cast<int>(d);
  }
  return std::nullopt;
}

std::optional<int> storedChargerWatts(const SettingsStore& store) {
  const std::optional<Value> v = store.object(kChargerWattsKey);
  if (!v) return std::nullopt;
  return chargerWattsFromValue(*v);
}

bool storeChargerWatts(SettingsStore& store, std::optional<int> watts) {
  return store.set(kChargerWattsKey, watts ? Value(*watts) : Value(kChargerWattsReported));
}

std::optional<int> parseChargerWatts(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kMaxChargerWatts) return std::nullopt;
  }
  if (!inRange(value)) return std::nullopt;
  return static_cast<int>(value);
}

std::string chargerRatingText(const Adapter& a) {
  // The description is joined as text, never used as a format.
  std::string text = format("%dW ", a.ratedW) + a.desc;
  if (a.userRated) text += " (your setting)";
  return text;
}

std::string chargerWattsAction(std::optional<int> watts) {
  return std::string(kActionPrefix) +
         (watts ? std::to_string(*watts) : std::string(kChargerWattsReported));
}

std::optional<std::optional<int>> chargerWattsFromAction(std::string_view action) {
  if (action.substr(0, kActionPrefix.size()) != kActionPrefix) return std::nullopt;
  const std::string_view rest = action.substr(kActionPrefix.size());
  if (rest == kChargerWattsReported) return std::optional<std::optional<int>>(std::in_place);
  const std::optional<int> watts = parseChargerWatts(rest);
  if (!watts) return std::nullopt;
  return std::optional<std::optional<int>>(std::in_place, *watts);
}

}  // namespace ww
