// The desktop session under the application: when its compositor goes away
// the application restores what it slowed and ends, as when its display
// server dies; what the window system says it is missing is logged once
// (standard error, the journal) and takes the menu's status line for as
// long as it lasts.
#include "app/warden.h"

namespace ww {

bool Warden::followDesktopSession() {
  Workspace& workspace = platform().workspace();
  if (workspace.sessionEnded()) {
    platform().systemLog().write("wattwarden: the desktop session ended; restoring and quitting");
    quit();
    return false;
  }
  std::optional<std::string> notice = workspace.notice();
  if (notice && notice != shownNotice_) platform().systemLog().write("wattwarden: " + *notice);
  shownNotice_ = std::move(notice);
  return true;
}

}  // namespace ww
