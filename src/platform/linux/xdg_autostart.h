// Launch at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<app id>.desktop (~/.config when unset). The
// entry counts as enabled when it runs this executable and is not switched
// off (Hidden=true, X-GNOME-Autostart-enabled=false).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/login_items.h"

namespace ww::lnx {

// The autostart directory from the environment's values: XDG_CONFIG_HOME when
// it is an absolute path (a relative one is ignored), else HOME/.config.
// Nothing when neither gives an absolute path.
std::optional<std::string> autostartDirectory(std::optional<std::string_view> xdgConfigHome,
                                              std::optional<std::string_view> home);

// The desktop entry that starts `executable` at login, or why it cannot be
// written.
struct AutostartEntry {
  std::optional<std::string> text;
  std::string problem;
};
AutostartEntry autostartEntry(std::string_view executable);

class XdgAutostart : public LoginItems {
 public:
  // `appId` names the entry file; `executable` is the program it starts, by
  // default the running one (/proc/self/exe). The directory follows the
  // environment on every call.
  explicit XdgAutostart(std::string appId, std::optional<std::string> executable = std::nullopt);

  LoginItemStatus status() override;
  std::optional<std::string> registerApp() override;
  std::optional<std::string> unregisterApp() override;

 private:
  std::optional<std::string> executable() const;
  std::optional<std::string> entryPath() const;

  std::string appId_;
  std::optional<std::string> executable_;
};

}  // namespace ww::lnx
