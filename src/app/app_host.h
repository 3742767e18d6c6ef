// What the running application needs from whatever shows it: a status item,
// the menu, repeating timers and signal delivery on the one main thread, and
// a way to end. The tray host and the headless host both provide it.
#pragma once

#include <functional>
#include <vector>

#include "app/menu_layout.h"
#include "app/menu_model.h"
#include "platform/clock.h"

namespace ww {

class AppHost {
 public:
  virtual ~AppHost() = default;
  // The status item. hasButton is false when nothing is shown.
  virtual StatusItem createStatusItem() = 0;
  // Shows the assembled menu. Before each opening the host calls the
  // controller's menuWillOpen.
  virtual void attachMenu(std::vector<MenuEntry> entries) = 0;
  // From now on the signal's default action no longer happens; each arrival
  // runs the handler on the main thread, after the work under way. Returns
  // the source's handle.
  virtual int watchSignal(int signo, std::function<void()> handler) = 0;
  // A timer on the main thread repeating at the interval; none fires while
  // the menu is open. Returns its handle.
  virtual int addRepeatingTimer(Duration interval, std::function<void()> tick) = 0;
  // Pauses a repeating timer, which then neither fires nor wakes the loop,
  // or resumes it: a resumed timer next fires one interval later. Asking for
  // the state a timer is already in changes nothing; an unknown handle is
  // ignored.
  virtual void setTimerActive(int handle, bool active) = 0;
  // Ends the application: the loop stops, the controller's
  // applicationWillTerminate runs, and the host returns.
  virtual void terminate() = 0;
  // Opens the power history's window (or raises it); a host that shows no
  // windows does nothing.
  virtual void showHistory() {}
};

}  // namespace ww
