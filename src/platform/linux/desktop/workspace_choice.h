// Which window system the desktop applications are read from, decided once
// at start-up from the session's environment and, where that says nothing,
// from the compositors present on the session bus.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ww::lnx {

enum class WorkspaceKind {
  kX11,    // EWMH on $DISPLAY (on a Wayland desktop: its XWayland windows only)
  kI3,     // sway or i3, through their IPC socket
  kKWin,   // KDE Plasma's KWin on Wayland, through a script of ours
  kGnome,  // GNOME Shell on Wayland, through our shell extension
};

// The environment variables the choice reads; unset and empty are alike.
struct SessionEnv {
  std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
  std::optional<std::string> currentDesktop;  // XDG_CURRENT_DESKTOP
  std::optional<std::string> swaySock;        // SWAYSOCK
  std::optional<std::string> i3Sock;          // I3SOCK
};

struct WorkspaceChoice {
  WorkspaceKind kind = WorkspaceKind::kX11;
  std::string socketPath;  // the IPC socket, for kI3
};

// Reads the variables from the process environment.
SessionEnv sessionEnvFromEnvironment();

// sway's or i3's socket first (sway runs on Wayland, i3 on X11, with one
// protocol); then, in a Wayland session, the desktop named in
// XDG_CURRENT_DESKTOP (a colon-separated list, any case), else the first
// compositor that owns its name on the session bus (asked only then);
// else X11.
WorkspaceChoice chooseWorkspace(const SessionEnv& env,
                                const std::function<bool(std::string_view busName)>& busHasOwner);

// Whether a name has an owner on the session bus; false when there is no bus.
bool sessionBusHasOwner(std::string_view busName);

}  // namespace ww::lnx
