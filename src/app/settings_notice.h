// What the program says when the settings cannot be saved.
#pragma once

#include <string>

#include "platform/settings_store.h"

namespace ww {

// "the settings cannot be written", followed by ": <why>" when the store
// can tell why (a directory of another user, a read-only one).
std::string settingsNotWritten(const SettingsStore* store);

// The application's one line when it starts with settings it cannot save
// ("wattwarden: settings are not saved in this run: <why>"), or nothing
// when the store can be written as far as it can tell.
std::optional<std::string> unsavedSettingsNotice(const SettingsStore* store);

}  // namespace ww
