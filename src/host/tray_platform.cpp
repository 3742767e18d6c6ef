#include "host/tray_platform.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/linux/base/unique_fd.h"
#include "platform/linux/desktop/workspace_choice.h"

namespace ww::host {
namespace {

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

bool waylandReachable() {
  const char* name = env("WAYLAND_DISPLAY");
  if (name == nullptr) return false;
  std::string path = name;
  if (path.front() != '/') {
    const char* runtime = env("XDG_RUNTIME_DIR");
    if (runtime == nullptr) return false;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const lnx::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

// Whether $DISPLAY answers, and whether a system tray owns its selection
// on the default screen.
void probeX(DesktopFacts& facts) {
  const char* name = env("DISPLAY");
  if (name == nullptr) return;
  int screen = 0;
  std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(name, &screen));
  if (!c || xcb_connection_has_error(c.get()) != 0) return;
  facts.xReachable = true;
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      c.get(), xcb_intern_atom(c.get(), 1, static_cast<uint16_t>(selection.size()), selection.c_str()),
      nullptr);
  if (atom == nullptr) return;
  if (atom->atom != XCB_ATOM_NONE) {
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        c.get(), xcb_get_selection_owner(c.get(), atom->atom), nullptr);
    facts.xTray = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
  }
  std::free(atom);
}

}  // namespace

TrayChoice chooseTrayPlatform(const DesktopFacts& f, const std::string& wayland,
                              const std::string& x) {
  if (!wayland.empty() && f.waylandReachable) {
    if (f.notifierWatcher && f.waylandPlugin) return {TrayPlatform::kWayland, {}};
    if (f.xReachable && (f.xTray || f.notifierWatcher)) return {TrayPlatform::kX11, {}};
    if (f.notifierWatcher) {
      return {TrayPlatform::kNone,
              "the toolkit's Wayland plugin is missing (Debian: qt6-wayland) and there is no X "
              "display; running without a tray icon"};
    }
    return {TrayPlatform::kNone,
            "no tray on this desktop (no status-notifier watcher on the session bus); running "
            "without a tray icon"};
  }
  if (f.xReachable) return {TrayPlatform::kX11, {}};
  if (!x.empty()) {
    return {TrayPlatform::kNone,
            "cannot reach the X display \"" + x + "\"; running without a tray icon"};
  }
  if (!wayland.empty()) {
    return {TrayPlatform::kNone,
            "cannot reach the Wayland display \"" + wayland + "\"; running without a tray icon"};
  }
  return {TrayPlatform::kNone, "no display; running without a tray icon"};
}

DesktopFacts probeDesktop() {
  DesktopFacts facts;
  facts.waylandReachable = waylandReachable();
  if (facts.waylandReachable) {
    facts.notifierWatcher = lnx::sessionBusHasOwner("org.kde.StatusNotifierWatcher");
  }
  probeX(facts);
  return facts;
}


}  // namespace ww::host
