// The user's own rules: the applications, by display name, that are never
// slowed, as the settings keep them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_store.h"
#include "platform/value.h"

namespace ww {

// The settings key: an array of display names, matched whole.
inline constexpr const char* kNeverSlowKey = "neverSlow";
inline constexpr size_t kMaxNeverSlowNameBytes = 255;

// Why a name cannot be a rule (empty, a control character, more than 255
// bytes, not valid UTF-8), or nothing when it can.
std::optional<std::string> neverSlowNameError(std::string_view name);

// The stored names in their stored order, each once; entries that are not
// fit names (or a value that is not an array) are passed over.
std::vector<std::string> neverSlowFromValue(const Value& value);
std::vector<std::string> storedNeverSlow(const SettingsStore& store);

// Stores the names; false when the store could not keep them.
bool storeNeverSlow(SettingsStore& store, const std::vector<std::string>& names);

// The names with `name` added at the end (unchanged when it is there) or
// taken out.
std::vector<std::string> withRule(std::vector<std::string> names, const std::string& name);
std::vector<std::string> withoutRule(std::vector<std::string> names, std::string_view name);

}  // namespace ww
