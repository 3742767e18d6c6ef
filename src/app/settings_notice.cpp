#include "app/settings_notice.h"

namespace ww {

std::string settingsNotWritten(const SettingsStore* store) {
  std::string text = "the settings cannot be written";
  if (store != nullptr) {
    if (const auto why = store->writeProblem()) text += ": " + *why;
  }
  return text;
}

std::optional<std::string> unsavedSettingsNotice(const SettingsStore* store) {
  if (store == nullptr) return std::nullopt;
  const auto why = store->writeProblem();
  if (!why) return std::nullopt;
  return "wattwarden: settings are not saved in this run: " + *why;
}

}  // namespace ww
