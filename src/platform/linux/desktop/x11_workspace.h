// The applications of an X11 session, read from the X server through xcb:
// the frontmost one is the window manager's active window, the running ones
// are the owners of the windows it manages. Without a display (none set, or
// the server cannot be reached) there are none; a lost connection is opened
// again on a later call, at most once a second. Used from one thread only.
//
// Each question costs one request and its reply (the root window's active
// window or client list): what each window is (its process, class and type)
// is asked once and then kept until the server tells of a change, through
// the property events of the windows asked about and of the root window. A
// changed client list asks every window again, since a window id that left
// it may come back naming a new window. The reply is the point at which the
// events sent before it have all arrived, so an answer is as fresh as one
// that asked everything.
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

struct WmClass {
  std::string_view instance;
  std::string_view wmClass;
};

// WM_CLASS holds two strings, each ended by a NUL: the instance name and
// the class name. A missing or unterminated part is taken as far as it goes.
WmClass splitWmClass(std::string_view value);

class X11Workspace : public Workspace {
 public:
  // `display`: the X display name; nothing reads $DISPLAY when connecting.
  X11Workspace(Clock& clock, std::optional<std::string> display = std::nullopt,
               const std::string& procRoot = "/proc",
               std::vector<std::string> applicationDirs = xdgApplicationDirs(),
               std::string locale = messagesLocale());
  ~X11Workspace() override;
  X11Workspace(const X11Workspace&) = delete;
  X11Workspace& operator=(const X11Workspace&) = delete;

  // The owner of _NET_ACTIVE_WINDOW; nothing when there is none or its
  // process is unknown.
  std::optional<RunningApp> frontmost() override;
  // One entry per process owning a window of _NET_CLIENT_LIST, in the list's
  // order (a process's first window places it).
  std::vector<RunningApp> running() override;
  // Whether the path lies inside a running application's own directory.
  bool isAppExecutable(std::string_view path, const std::vector<RunningApp>& running) override;

  // Requests sent on the current connection since it opened (0 without
  // one): what the questions cost the server and this program.
  uint32_t requestsSent() const;

  class Connection;

 private:
  Connection* connection();
  std::vector<WindowOwner> windowFacts(Connection& x, const std::vector<uint32_t>& windows);

  Clock& clock_;
  std::optional<std::string> display_;
  WindowApps apps_;
  std::unique_ptr<Connection> conn_;
  std::optional<TimePoint> lastAttempt_;
};

}  // namespace ww::lnx
