#include "app/charger_rating.h"

#include "startup/whole_number.h"
#include "util/format.h"

namespace ww {
namespace {

constexpr std::string_view kActionPrefix = "chargerWatts:";

}  // namespace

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
