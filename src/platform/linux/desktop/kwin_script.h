// The KWin script through which KWin tells the workspace backend its windows,
// and the reading of what the script sends. The script runs inside KWin (its
// JavaScript engine), works on KWin 5.27's names (workspace.activeClient,
// clientList(), clientActivated/clientAdded/clientRemoved) and on Plasma 6's
// (activeWindow, windowList(), windowActivated/windowAdded/windowRemoved),
// whichever exist, and calls back over the session bus with the whole state,
// once when it starts and again on every change, as one JSON string:
//   {"active": WINDOW or null, "windows": [WINDOW, ...]}
//   WINDOW: {"pid": N, "resourceClass": S, "resourceName": S,
//            "dock": B, "desktop": B, "special": B, "windowId": N (X11 only)}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ww::lnx {

// Where the script's calls arrive.
inline constexpr const char* kKWinCallbackPath = "/org/wattwarden/WattWarden/KWin";
inline constexpr const char* kKWinCallbackInterface = "org.wattwarden.WattWarden.KWin";
inline constexpr const char* kKWinCallbackMethod = "State";

// A unique connection name (":1.42") or a well-known one ("org.a.B"), as
// the D-Bus rules allow them, at most 255 characters.
bool validBusName(std::string_view name);
// "/" or "/a/b_c" segments of [A-Za-z0-9_].
bool validObjectPath(std::string_view path);

// The script's text, calling back `busName` at `objectPath`; nothing when
// either is not well formed (only well-formed values reach the text, and
// they are quoted there as well).
std::optional<std::string> kwinScript(std::string_view busName, std::string_view objectPath);

// One window as the script reports it.
struct KWinWindow {
  std::optional<int32_t> pid;         // nothing when KWin reports none (0)
  std::string resourceClass;          // Wayland app id, X11 WM_CLASS class
  std::string resourceName;           // X11 WM_CLASS instance
  bool dock = false;
  bool desktop = false;
  bool special = false;               // splash, notification, OSD, toolbar (and dock/desktop)
  std::optional<uint32_t> x11Window;  // XWayland windows only
};

struct KWinState {
  std::optional<KWinWindow> active;
  std::vector<KWinWindow> windows;
};

// What the script sent; nothing when it is not a JSON object. Missing or
// odd-typed fields take their defaults; entries that are not objects are
// skipped; at most a few thousand windows are taken.
std::optional<KWinState> parseKWinState(std::string_view json);

}  // namespace ww::lnx
