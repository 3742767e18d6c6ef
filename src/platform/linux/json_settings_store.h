// Settings as a typed JSON object in one file, written atomically.
#pragma once

#include <memory>
#include <string>

#include "platform/settings_store.h"

namespace ww::lnx {

class JsonSettingsStore : public SettingsStore {
 public:
  explicit JsonSettingsStore(std::string path);
  std::optional<Value> object(std::string_view key) const override;
  bool set(std::string_view key, const Value& value) override;

 private:
  std::string path_;
};

// The settings file of a suite: $XDG_CONFIG_HOME/<suite>/settings.json, or
// ~/.config/<suite>/settings.json; nothing when neither can be determined.
std::optional<std::string> settingsPath(const std::string& suite);

}  // namespace ww::lnx
