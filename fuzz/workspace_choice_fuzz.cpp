// Which window system to read, from the session's environment
// (WAYLAND_DISPLAY, XDG_CURRENT_DESKTOP, SWAYSOCK, I3SOCK) and the
// compositors on the bus: an IPC socket wins with its own path, no Wayland
// means X11, and a desktop list naming KDE or GNOME (any case, anywhere in
// it) picks that desktop.
//
// Input: NUL-separated: WAYLAND_DISPLAY, XDG_CURRENT_DESKTOP, SWAYSOCK,
// I3SOCK (empty is unset), then one byte whose low bits say whether KWin
// and GNOME Shell own their names on the bus.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/linux/desktop/workspace_choice.h"

namespace {

std::optional<std::string> variable(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);
  std::vector<std::string_view> fields = ww::fuzz::split(text, '\0');
  fields.resize(std::max<size_t>(fields.size(), 5));
  SessionEnv env{variable(fields[0]), variable(fields[1]), variable(fields[2]), variable(fields[3])};
  const unsigned bus = fields[4].empty() ? 0 : static_cast<unsigned char>(fields[4].front());
  int asked = 0;
  const auto owners = [&asked, bus](std::string_view name) {
    ++asked;
    if (name == "org.kde.KWin") return (bus & 1) != 0;
    if (name == "org.gnome.Shell") return (bus & 2) != 0;
    return false;
  };

  const WorkspaceChoice choice = chooseWorkspace(env, owners);
  if (env.swaySock || env.i3Sock) {
    WW_FUZZ_CHECK(choice.kind == WorkspaceKind::kI3);
    WW_FUZZ_CHECK(choice.socketPath == (env.swaySock ? *env.swaySock : *env.i3Sock));
    WW_FUZZ_CHECK(asked == 0);
    return 0;
  }
  WW_FUZZ_CHECK(choice.socketPath.empty());
  if (!env.waylandDisplay) {
    WW_FUZZ_CHECK(choice.kind == WorkspaceKind::kX11 && asked == 0);
    return 0;
  }
  // The bus is asked only when the desktop list names neither.
  if (asked > 0) {
    const WorkspaceKind fromBus = (bus & 1) != 0   ? WorkspaceKind::kKWin
                                  : (bus & 2) != 0 ? WorkspaceKind::kGnome
                                                   : WorkspaceKind::kX11;
    WW_FUZZ_CHECK(choice.kind == fromBus);
  } else {
    WW_FUZZ_CHECK(choice.kind == WorkspaceKind::kKWin || choice.kind == WorkspaceKind::kGnome);
  }

  // KDE named anywhere in the list wins over GNOME; GNOME named is GNOME
  // unless KDE is named too.
  const std::string desktops = env.currentDesktop.value_or("");
  SessionEnv withKde = env;
  withKde.currentDesktop = desktops + ":kde";
  WW_FUZZ_CHECK(chooseWorkspace(withKde, owners).kind == WorkspaceKind::kKWin);
  SessionEnv withGnome = env;
  withGnome.currentDesktop = "Gnome:" + desktops;
  const WorkspaceKind gnome = chooseWorkspace(withGnome, owners).kind;
  WW_FUZZ_CHECK(gnome == WorkspaceKind::kGnome ||
                (gnome == WorkspaceKind::kKWin && choice.kind == WorkspaceKind::kKWin && asked == 0));
  return 0;
}
