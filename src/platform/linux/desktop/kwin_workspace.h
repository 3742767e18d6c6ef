// The applications of a KDE Plasma (KWin) session, told by KWin itself: a
// small script loaded into KWin through its scripting interface on the
// session bus calls back with the active window and the window list when it
// starts and on every change (see kwin_script.h). Calls read what arrived
// without blocking and answer from that state. XWayland windows whose
// client set no pid get one from the X server (X-Resource), on KWin's
// XWayland display when one is given. Connecting happens on the first call
// and, after a failure, again at most once a second. Used from one thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/linux/desktop/desktop_names.h"
#include "platform/linux/desktop/kwin_script.h"
#include "platform/linux/desktop/window_apps.h"
#include "platform/linux/desktop/x11_client_pids.h"
#include "platform/workspace.h"

namespace ww::lnx {

class KWinWorkspace : public Workspace {
 public:
  // On the session bus of the environment (sd_bus_open_user). xDisplay: KWin's XWayland display,
  // for the pids of X11 windows that report none; nothing: none is asked.
  explicit KWinWorkspace(Clock& clock, std::optional<std::string> xDisplay = std::nullopt,
                         const std::string& procRoot = "/proc",
                         std::vector<std::string> applicationDirs = xdgApplicationDirs(),
                         std::string locale = messagesLocale());
  ~KWinWorkspace() override;  // unloads its script
  KWinWorkspace(const KWinWorkspace&) = delete;
  KWinWorkspace& operator=(const KWinWorkspace&) = delete;

  // The owner of KWin's active window; nothing when there is none or its
  // process is unknown.
  std::optional<RunningApp> frontmost() override;
  // One entry per process owning a window KWin manages, in KWin's order;
  // docks and the desktop make accessory entries, other special windows
  // (splash screens, notifications, on-screen displays) none.
  std::vector<RunningApp> running() override;
  bool isAppExecutable(std::string_view path, const std::vector<RunningApp>& running) override;
  // org.kde.KWin lost its owner (or the session bus went away) after we saw it.
  bool sessionEnded() override;

  // The name the script is loaded under in KWin, once it is.
  const std::optional<std::string>& pluginName() const { return pluginName_; }

  class Session;

 private:
  // Processes what the bus has for us; true while a session is up.
  bool pump();
  bool connect();
  void adopt(const KWinState& state);
  void resolvePids();

  Clock& clock_;
  std::optional<std::string> xDisplay_;
  WindowApps apps_;
  std::unique_ptr<X11ClientPids> xPids_;
  std::unique_ptr<Session> session_;
  std::optional<TimePoint> lastAttempt_;
  std::optional<TimePoint> lastResolve_;
  std::optional<std::string> pluginName_;
  bool connectedOnce_ = false;
  bool ended_ = false;

  // The state the script last reported, with the pids it lacked filled in.
  std::vector<KWinWindow> windows_;
  std::optional<KWinWindow> active_;
  std::map<uint32_t, int32_t> x11Pids_;  // X window id -> pid, for windows present
};

}  // namespace ww::lnx
