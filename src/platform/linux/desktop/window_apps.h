// From the owners of a desktop's windows to running applications: a
// process's name comes from the installed desktop entries (through the
// window's application id or resource class), its application directory
// from its executable. Shared by every window-system backend; the backend
// only gathers the raw facts of each window. Used from one thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/linux/desktop/desktop_names.h"
#include "platform/linux/base/unique_fd.h"
#include "platform/workspace.h"

namespace ww::lnx {

// What a backend knows of one window.
struct WindowOwner {
  std::optional<int32_t> pid;  // nothing when the window system cannot tell
  std::string instance;        // X11 WM_CLASS instance; empty elsewhere
  std::string appClass;        // X11 WM_CLASS class, Wayland app id
  bool panel = false;          // a dock (panel, tray, bar) or the desktop itself
};

// A window system's pid made valid: nothing below 1.
std::optional<int32_t> validPid(int64_t value);

class WindowApps {
 public:
  WindowApps(Clock& clock, const std::string& procRoot, std::vector<std::string> applicationDirs,
             std::string locale);

  // The application owning one window (its pid 0 when unknown).
  RunningApp describe(const WindowOwner& window);

  // One application per process owning a window, at the place of its first
  // window: an ordinary application when any of its windows is one, a
  // panel's process (a dock, a tray, the desktop) otherwise, like a menu-bar
  // item. Windows without a pid are left out.
  std::vector<RunningApp> describeAll(const std::vector<WindowOwner>& windows);

 private:
  Clock& clock_;
  UniqueFd procDir_;
  DesktopNames names_;
  std::optional<TimePoint> namesChecked_;
};

}  // namespace ww::lnx
