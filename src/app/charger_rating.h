// The charger's rating as the user sets it, for chargers whose rating the
// machine does not report: the stored setting, the command-line argument
// and the menu's choices.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/settings_store.h"
#include "platform/value.h"
#include "power/power.h"

namespace ww {

// The settings key: whole watts. Absent, or any value that is not a whole
// number from 5 to 240, means "as reported".
inline constexpr const char* kChargerWattsKey = "chargerWatts";
inline constexpr int kMinChargerWatts = 5;
inline constexpr int kMaxChargerWatts = 240;
// What clearing stores: the store has no way to remove a key, and a string
// is read as "as reported".
inline constexpr const char* kChargerWattsReported = "reported";

// The ratings the menu offers besides "As reported".
inline constexpr std::array<int, 6> kCommonChargerWatts = {30, 45, 65, 90, 100, 140};

// A stored rating: a whole number from 5 to 240 (an integer, or a double
// without a fraction); nothing for any other value or type.
std::optional<int> chargerWattsFromValue(const Value& value);

// The stored rating; nothing when none is stored or it is not one.
std::optional<int> storedChargerWatts(const SettingsStore& store);

// Stores the rating, or "as reported" for nothing. False when the store
// could not keep it.
bool storeChargerWatts(SettingsStore& store, std::optional<int> watts);

// A rating given on the command line: ASCII digits only, 5 to 240.
std::optional<int> parseChargerWatts(std::string_view text);

// "65W AC", with " (your setting)" when the rating is the user's.
std::string chargerRatingText(const Adapter& a);

}  // namespace ww
