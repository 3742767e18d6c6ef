/*
 * Turns the choice made by chooseWorkspace() into a backend object, passing the X display to the
 * i3 and KWin backends.
 */
#include "platform/linux/desktop/make_workspace.h"

#include <cstdlib>
#include <optional>

#include "platform/linux/desktop/gnome_workspace.h"
#include "platform/linux/desktop/i3_workspace.h"
#include "platform/linux/desktop/kwin_workspace.h"
#include "platform/linux/desktop/workspace_choice.h"
#include "platform/linux/desktop/x11_workspace.h"

namespace ww::lnx {
namespace {

// The session's X display: XWayland's on a Wayland desktop.
std::optional<std::string> xDisplay() {
  const char* value = std::getenv("DISPLAY");
  // An empty DISPLAY counts as unset, so a backend gets either a non-empty name or nothing.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::unique_ptr<Workspace> makeWorkspace(Clock& clock, const std::string& procRoot) {
  // The bus check is handed over as a function, to be called by the chooser rather than here.
  const WorkspaceChoice choice = chooseWorkspace(sessionEnvFromEnvironment(), sessionBusHasOwner);
  switch (choice.kind) {
    case WorkspaceKind::kI3:
      return std::make_unique<I3Workspace>(clock, choice.socketPath, xDisplay(), procRoot);
    case WorkspaceKind::kKWin:
      return std::make_unique<KWinWorkspace>(clock, xDisplay(), procRoot);
    case WorkspaceKind::kGnome:
      return std::make_unique<GnomeWorkspace>(clock, procRoot);
    // Leaves the switch for the return below, which also serves as the fallback for any other
    // value.
    case WorkspaceKind::kX11:
      break;
  }
  return std::make_unique<X11Workspace>(clock, std::nullopt, procRoot);
}

}  // namespace ww::lnx
