// Which window system the application reads, from the session's
// environment, and the bus asked only when the environment says nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux_test_support.h"
#include "platform/linux/desktop/workspace_choice.h"
#include "private_bus.h"

namespace ww::lnx {
namespace {

using K = WorkspaceKind;

TEST(WorkspaceChoice, FromTheSessionEnvironment) {
  struct Case {
    const char* what;
    // Initialised by position in the rows below: the Wayland display, the current desktop, then
    // the sway and the i3 socket path.
    SessionEnv env;
    std::vector<std::string> onBus;
    K kind;
    std::string socket;
  };
  const std::optional<std::string> none;
  // When both sockets are set, the sway one wins. Desktop names are compared as whole entries of a
  // colon-separated list, ignoring case, so "ubuntu:gnome" matches and "GNOME-Classic" does not.
  const std::vector<Case> cases = {
      {"plain X11", {none, none, none, none}, {}, K::kX11, ""},
      {"KDE on X11 stays X11", {none, "KDE", none, none}, {"org.kde.KWin"}, K::kX11, ""},
      {"sway", {"wayland-1", "sway", "/run/s.sock", "/run/i.sock"}, {}, K::kI3, "/run/s.sock"},
      {"i3 on X11", {none, "i3", none, "/run/i3/ipc.sock"}, {}, K::kI3, "/run/i3/ipc.sock"},
      {"empty SWAYSOCK is unset", {"wayland-1", none, "", "/i3"}, {}, K::kI3, "/i3"},
      {"Plasma", {"wayland-0", "KDE", none, none}, {}, K::kKWin, ""},
      {"GNOME in a list, any case", {"wayland-0", "ubuntu:gnome", none, none}, {}, K::kGnome, ""},
      {"a name that only starts with GNOME", {"wayland-0", "GNOME-Classic", none, none}, {}, K::kX11, ""},
      {"unnamed desktop, KWin on the bus", {"wayland-0", none, none, none}, {"org.kde.KWin"}, K::kKWin, ""},
      {"unnamed desktop, GNOME Shell on the bus", {"wayland-0", "", none, none}, {"org.gnome.Shell"}, K::kGnome, ""},
      {"another compositor: XWayland at best", {"wayland-0", "Hyprland", none, none}, {}, K::kX11, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    // Stands in for the session bus: it notes each name asked for and says yes only to those in
    // onBus.
    const WorkspaceChoice choice = chooseWorkspace(c.env, [&](std::string_view name) {
      asked.emplace_back(name);
      for (const auto& owned : c.onBus) {
        if (owned == name) return true;
      }
      return false;
    });
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.socketPath, c.socket);
    // The bus is asked only in a Wayland session whose environment does not decide.
    const bool named = c.env.currentDesktop && !c.env.currentDesktop->empty();
    // The two Wayland rows with a named desktop that still end in kX11, GNOME-Classic and
    // Hyprland, are exempt: there the bus may be asked. So are the rows with no desktop name.
    if (!c.env.waylandDisplay || c.kind == K::kI3 || (named && c.kind != K::kX11)) {
      EXPECT_TRUE(asked.empty());
    }
  }
}

TEST(WorkspaceChoice, AsksARealSessionBusWhoOwnsAName) {
  testenv::ScratchDir dir;
  testenv::PrivateBus bus(dir.path());
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  // sessionBusHasOwner gets only a name, so this variable is what leads it to the private bus.
  testenv::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // A message bus owns this name itself, so it has an owner with no service started.
  EXPECT_TRUE(sessionBusHasOwner("org.freedesktop.DBus"));
  EXPECT_FALSE(sessionBusHasOwner("org.kde.KWin"));
  // Nothing listens at this path. A bus that cannot be reached must count as "no owner", not as an
  // error.
  testenv::ScopedEnv gone("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "none").string());
  EXPECT_FALSE(sessionBusHasOwner("org.freedesktop.DBus"));
}

}  // namespace
}  // namespace ww::lnx
