// Where the tray icon can live, decided before any toolkit is loaded (the
// toolkit ends the process when it cannot reach its display). A Wayland
// session shows it as a StatusNotifierItem over D-Bus, which needs a
// watcher on the session bus and the toolkit's Wayland plugin; an X11
// session docks it in the X system tray, or later when a tray starts.
#pragma once

#include <string>

namespace ww::host {

enum class TrayPlatform { kNone, kX11, kWayland };

struct DesktopFacts {
  bool waylandReachable = false;  // $WAYLAND_DISPLAY answers
  bool notifierWatcher = false;   // org.kde.StatusNotifierWatcher has an owner
  bool waylandPlugin = false;     // the toolkit can run on Wayland
  bool xReachable = false;        // $DISPLAY answers
  bool xTray = false;             // the X system tray selection has an owner
};

struct TrayChoice {
  TrayPlatform platform = TrayPlatform::kNone;
  std::string why;  // for kNone: why there is no icon, one line
};

// In a Wayland session: the Wayland plugin where a watcher takes the icon;
// else X (XWayland) where a tray or a watcher takes it there; else no icon.
// Without Wayland: X whenever it answers (a tray started later takes the
// icon), else no icon.
// `wayland` and `x` are the displays the environment names (empty: none).
TrayChoice chooseTrayPlatform(const DesktopFacts& facts, const std::string& wayland,
                              const std::string& x);

// The facts of this session, asked of the servers named in the environment.
// `waylandPlugin` is the caller's to fill in.
DesktopFacts probeDesktop();

}  // namespace ww::host
