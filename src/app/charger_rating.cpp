#include "app/charger_rating.h"

#include "startup/whole_number.h"
#include "util/format.h"

namespace ww {
std::optional<int> chargerWattsFromValue(const Value& value) {
  return wholeNumberIn(value, kMinChargerWatts, kMaxChargerWatts);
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
  return parseWholeNumberIn(text, kMinChargerWatts, kMaxChargerWatts);
}

std::string chargerRatingText(const Adapter& a) {
  // The description is joined as text, never used as a format.
  std::string text = format("%dW ", a.ratedW) + a.desc;
  if (a.userRated) text += " (your setting)";
  return text;
}

}  // namespace ww
