// The tray host: a QSystemTrayIcon whose menu is drawn from the controller's
// model, Qt timers on the main thread, termination signals read from the
// signal pipe by a socket notifier, and the one background worker.
#pragma once

#include <QElapsedTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_host.h"
#include "host/qt/history_window.h"
#include "host/qt/tray_menu.h"
#include "host/signal_pipe.h"
#include "host/worker_thread.h"
#include "platform/clock.h"
#include "platform/task_queues.h"

class QSocketNotifier;
class QSystemTrayIcon;
class QTimer;

namespace ww {
class Warden;
}

namespace ww::qt {

class QtHost : public AppHost, public TaskQueues {
 public:
  // Needs the application object to exist already.
  QtHost(Clock& clock, BrightnessStyle style);
  ~QtHost() override;

  // Runs the application in the application object's event loop until
  // something ends it; its exit status, or nothing with a reason.
  std::optional<int> run(Warden& warden, const std::vector<std::string>& args, std::string& error);

  // AppHost
  StatusItem createStatusItem() override;
  void attachMenu(std::vector<MenuEntry> entries) override;
  int watchSignal(int signo, std::function<void()> handler) override;
  int addRepeatingTimer(Duration interval, std::function<void()> tick) override;
  void setTimerActive(int handle, bool active) override;
  void terminate() override;
  void showHistory() override;

  // TaskQueues
  void runInBackground(std::function<void()> work) override;
  void runOnMain(std::function<void()> work) override;

  // Draws the model's current state: icon, tooltip, menu.
  void render();
  TrayMenu* trayMenu() { return menu_.get(); }
  QSystemTrayIcon* trayIcon() { return icon_.get(); }
  bool menuOpen() const { return menuOpen_; }
  // The repeating timers, in the order they were added.
  const std::vector<std::unique_ptr<QTimer>>& timers() const { return timers_; }
  // The power history's window, once it has been opened.
  HistoryWindow* historyWindow() { return history_.get(); }

 private:
  void followClock();

  Clock& clock_;
  BrightnessStyle style_;
  Warden* warden_ = nullptr;
  std::unique_ptr<host::SignalPipe> signals_;
  std::unique_ptr<QSocketNotifier> signalNotifier_;
  int watched_ = 0;
  std::vector<std::unique_ptr<QTimer>> timers_;
  std::unique_ptr<TrayMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::string shownImage_;
  std::optional<std::string> shownTitle_;
  bool menuOpen_ = false;
  QElapsedTimer sinceFollow_;
  host::WorkerThread worker_;
  // Made the first time it is opened; closing it only hides it.
  std::unique_ptr<HistoryWindow> history_;
};

// Whether the desktop's tray shows menus over D-Bus (StatusNotifierItem),
// where a widget inside a menu cannot be shown.
bool trayMenusOverDBus();

}  // namespace ww::qt
