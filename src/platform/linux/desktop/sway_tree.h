// What i3 and sway say of their windows, read from their JSON: the layout
// tree (GET_TREE) and window events. A window ("view") is a node with a
// "pid", an "app_id" or "window_properties": a Wayland view of sway has its
// app id; an XWayland view of sway, and every window of i3, has an X11
// window id and WM_CLASS in "window_properties". i3 gives no pid; sway gives
// one that may be 0. Parsers of outside text: any bytes give an answer or
// nothing, never a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/desktop/window_apps.h"

namespace ww::lnx {

struct I3Window {
  int64_t conId = 0;               // the container's id, unique while it lives
  std::optional<int32_t> pid;      // nothing when missing or below 1
  std::string appId;               // Wayland app id; empty for X11 windows
  std::string instance;            // X11 WM_CLASS instance
  std::string windowClass;         // X11 WM_CLASS class
  std::optional<uint32_t> x11Window;
  bool focused = false;
  bool dock = false;               // i3: a dock client (a bar, a panel)
};

// A WindowOwner as window_apps.h wants it (an app id stands for the class).
WindowOwner ownerOf(const I3Window& window, std::optional<int32_t> pid);

struct I3Tree {
  std::vector<I3Window> windows;   // in the tree's order, floating ones after tiled siblings
  std::optional<size_t> focused;   // index of the focused window, nothing when none has focus
};

// Nesting deeper than this is not followed; no real layout comes near it.
constexpr int kMaxTreeDepth = 64;
// More windows than any session has; the rest are left out.
constexpr size_t kMaxTreeWindows = 4096;

// The windows of a GET_TREE answer; nothing when it is not a JSON object.
std::optional<I3Tree> parseI3Tree(std::string_view json);

enum class WindowChange {
  kFocus,       // the window got the focus
  kNew,         // a window was mapped
  kClose,       // a window went away
  kOther,       // title, urgent, move, floating, fullscreen_mode, mark, ...
};

struct WindowEvent {
  WindowChange change = WindowChange::kOther;
  std::string changeName;
  std::optional<I3Window> window;  // the event's container when it is a view
};

// A window event's payload; nothing when it is not a JSON object with a
// string "change".
std::optional<WindowEvent> parseWindowEvent(std::string_view json);

// A shutdown event's "change": "exit" or "restart" (i3 replaces itself
// and comes back on the same socket); nothing when unreadable.
std::optional<std::string> parseShutdownChange(std::string_view json);

}  // namespace ww::lnx
