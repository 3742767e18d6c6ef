#include "platform/linux/json_settings_store.h"

namespace ww::lnx {

JsonSettingsStore::JsonSettingsStore(std::string path) : path_(std::move(path)) {}
std::optional<Value> JsonSettingsStore::object(std::string_view) const { return std::nullopt; }
bool JsonSettingsStore::set(std::string_view, const Value&) { return false; }
std::optional<std::string> settingsPath(const std::string&) { return std::nullopt; }

}  // namespace ww::lnx
