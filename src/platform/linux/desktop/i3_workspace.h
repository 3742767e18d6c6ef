// The applications of a sway or i3 session, read over the window manager's
// IPC socket: the layout tree is asked for once, then kept up to date from
// window events read without blocking on a second, subscribed connection.
// A focus event names the front window by itself; the tree is asked for
// again only after windows came or went. Windows the tree gives no pid
// (i3's, and XWayland windows sway could not place) get theirs from the X
// server through X-Resource, when the session's X display is known.
// Connecting waits for the first question and is retried at most once a
// second; the session has ended once the socket reached end of file (other
// than during an i3 restart). Used from one thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/linux/desktop/desktop_names.h"
#include "platform/linux/desktop/i3_ipc.h"
#include "platform/linux/desktop/sway_tree.h"
#include "platform/linux/desktop/window_apps.h"
#include "platform/workspace.h"

namespace ww::lnx {

class X11ClientPids;

class I3Workspace : public Workspace {
 public:
  // socketPath: the IPC socket ($SWAYSOCK, or $I3SOCK for i3); xDisplay: the X display
  // of the session's X11 windows (sway's XWayland, i3's server) for windows whose pid the
  // tree lacks; nothing: none is asked.
  I3Workspace(Clock& clock, std::string socketPath, std::optional<std::string> xDisplay = std::nullopt,
              const std::string& procRoot = "/proc",
              std::vector<std::string> applicationDirs = xdgApplicationDirs(),
              std::string locale = messagesLocale());
  ~I3Workspace() override;
  I3Workspace(const I3Workspace&) = delete;
  I3Workspace& operator=(const I3Workspace&) = delete;

  // The owner of the focused window; nothing when no window has the focus
  // or its process is unknown.
  std::optional<RunningApp> frontmost() override;
  // One entry per process owning a window of the tree (the scratchpad's
  // too), in the tree's order.
  std::vector<RunningApp> running() override;
  // Whether the path lies inside a running application's own directory.
  bool isAppExecutable(std::string_view path, const std::vector<RunningApp>& running) override;
  bool sessionEnded() override;

  // How many times the layout tree was asked for: what the events save.
  uint64_t treeRequests() const { return treeRequests_; }

 private:
  // Connects when due and applies the events that arrived; false when there
  // is no session to read.
  bool sync();
  bool connect();
  void disconnect();
  void endSession();
  bool fetchTree();
  void apply(const I3Message& event);
  std::optional<int32_t> pidOf(const I3Window& window);
  void fillX11Pids(std::vector<I3Window>& windows);

  Clock& clock_;
  std::string socketPath_;
  std::optional<std::string> xDisplay_;
  WindowApps apps_;
  std::unique_ptr<X11ClientPids> x11Pids_;
  std::optional<I3CommandConnection> commands_;
  std::optional<I3EventConnection> events_;
  std::optional<TimePoint> lastAttempt_;
  bool connectedOnce_ = false;
  bool ended_ = false;
  bool restarting_ = false;  // i3 said it replaces itself: its end of file is not the end
  bool treeStale_ = true;
  std::vector<I3Window> windows_;
  std::optional<I3Window> front_;
  std::unordered_map<uint32_t, int32_t> pidByX11Window_;
  uint64_t treeRequests_ = 0;
};

}  // namespace ww::lnx
