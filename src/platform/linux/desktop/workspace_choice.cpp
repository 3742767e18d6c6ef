/*
 * Decides which window system to read applications from by testing hints in a fixed order, where
 * the first match wins. chooseWorkspace reads neither the environment nor the bus itself: it gets
 * a SessionEnv and a callback, so the same inputs give the same choice. sessionEnvFromEnvironment
 * and sessionBusHasOwner provide the real inputs. The callback runs only when the variables leave
 * the question open, because it may block on the bus.
 */
#include "platform/linux/desktop/workspace_choice.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <memory>

#include "platform/linux/base/sd_bus_handles.h"

namespace ww::lnx {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// A bus that does not answer must not hold up the start for long.
constexpr uint64_t kBusCallTimeoutUs = 1000000;

bool set(const std::optional<std::string>& value) { return value && !value->empty(); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Compares whole entries, not substrings: "ubuntu:GNOME" contains "gnome", "GNOME-Classic" alone
// does not. For the last entry find gives npos, so substr takes all that is left and the loop
// ends.
bool desktopListHas(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const size_t colon = list.find(':');
    if (equalIgnoringCase(list.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

SessionEnv sessionEnvFromEnvironment() {
  return SessionEnv{env("WAYLAND_DISPLAY"), env("XDG_CURRENT_DESKTOP"), env("SWAYSOCK"),
                    env("I3SOCK")};
}

WorkspaceChoice chooseWorkspace(const SessionEnv& env,
                                const std::function<bool(std::string_view busName)>& busHasOwner) {
  if (set(env.swaySock)) return {WorkspaceKind::kI3, *env.swaySock};
  if (set(env.i3Sock)) return {WorkspaceKind::kI3, *env.i3Sock};
  // Comes before the desktop's name, so a GNOME session without a Wayland display gets the
  // default, kX11.
  if (!set(env.waylandDisplay)) return {};
  if (set(env.currentDesktop)) {
    if (desktopListHas(*env.currentDesktop, "KDE")) return {WorkspaceKind::kKWin, {}};
    if (desktopListHas(*env.currentDesktop, "GNOME")) return {WorkspaceKind::kGnome, {}};
  }
  // Also reached when the list names only other desktops. An empty callback counts as no owner.
  if (busHasOwner && busHasOwner("org.kde.KWin")) return {WorkspaceKind::kKWin, {}};
  if (busHasOwner && busHasOwner("org.gnome.Shell")) return {WorkspaceKind::kGnome, {}};
  return {};
}

bool sessionBusHasOwner(std::string_view busName) {
  sd_bus* raw = nullptr;
  if (sd_bus_open_user(&raw) < 0) return false;
  const BusPtr bus(raw);
  sd_bus_set_method_call_timeout(bus.get(), kBusCallTimeoutUs);
  const std::string name(busName);
  BusError error;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner", error.get(), &reply,
                                   "s", name.c_str());
  const MessagePtr owned(reply);
  // sd-bus stores a "b" as an int, so a bool here would be too small. The read is tried only after
  // a successful call.
  int has = 0;
  return r >= 0 && sd_bus_message_read(reply, "b", &has) >= 0 && has != 0;
}

}  // namespace ww::lnx
