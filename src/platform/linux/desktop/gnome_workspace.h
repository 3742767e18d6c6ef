// The applications of a GNOME Shell session. GNOME gives ordinary clients no
// window list, so WattWarden's own GNOME Shell extension exports one from
// inside gnome-shell, on the shell's connection to the session bus
// (org.gnome.Shell, /org/wattwarden/WattWarden/Windows,
// org.wattwarden.WattWarden.Windows1): GetWindows() → ((isss) focus,
// a(isss) windows), each window as (pid, application id, WM_CLASS, WM_CLASS
// instance), and a Changed signal when the focus moves or a window comes or
// goes. The list is asked for again only after Changed; between those the
// answer comes from what was last read. Used from one thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/linux/desktop/desktop_names.h"
#include "platform/linux/desktop/window_apps.h"
#include "platform/workspace.h"

namespace ww::lnx {

// The extension's uuid that fits a GNOME Shell version ("43.9", "46.rc"):
// the legacy one before 45, the module one from 45 on and when the version
// cannot be read.
std::string gnomeExtensionUuid(std::string_view shellVersion);

// One window as the extension reports it, made a window owner: the
// application id (without ".desktop") is the class when the shell knows it,
// with WM_CLASS as the instance; otherwise WM_CLASS and its instance.
WindowOwner gnomeWindowOwner(int64_t pid, std::string_view appId, std::string_view wmClass,
                             std::string_view wmInstance);

class GnomeWorkspace : public Workspace {
 public:
  // On the session bus of the environment (sd_bus_open_user).
  explicit GnomeWorkspace(Clock& clock, const std::string& procRoot = "/proc",
                          std::vector<std::string> applicationDirs = xdgApplicationDirs(),
                          std::string locale = messagesLocale());
  ~GnomeWorkspace() override;
  GnomeWorkspace(const GnomeWorkspace&) = delete;
  GnomeWorkspace& operator=(const GnomeWorkspace&) = delete;

  // The owner of the focused window; nothing when none is focused (the
  // overview, a shell menu), its pid is unknown or the extension is missing.
  std::optional<RunningApp> frontmost() override;
  // One entry per process owning a normal window, in the shell's stacking
  // order (a process's first window places it).
  std::vector<RunningApp> running() override;
  // Whether the path lies inside a running application's own directory.
  bool isAppExecutable(std::string_view path, const std::vector<RunningApp>& running) override;
  // The extension is missing or disabled while the shell is on the bus:
  // what to run to enable it.
  std::optional<std::string> notice() override;
  // org.gnome.Shell lost its owner (or the session bus went away) after the
  // shell was seen.
  bool sessionEnded() override;

  struct State;

 private:
  // Reads what arrived on the bus without waiting, then asks the extension
  // when something changed.
  void update();
  bool connect();
  void refresh();

  Clock& clock_;
  WindowApps apps_;
  std::unique_ptr<State> state_;
};

}  // namespace ww::lnx
