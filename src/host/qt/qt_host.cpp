#include "host/qt/qt_host.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>

#include "app/perform_action.h"
#include "app/warden.h"
#include "history/history_store.h"
#include "host/qt/mode_icons.h"

namespace ww::qt {

QtHost::QtHost(Clock& clock, BrightnessStyle style) : clock_(clock), style_(style) {
  sinceFollow_.start();
}

QtHost::~QtHost() = default;

std::optional<int> QtHost::run(Warden& warden, const std::vector<std::string>& args,
                               std::string& error) {
  signals_ = host::SignalPipe::open(error);
  if (!signals_) return std::nullopt;
  signalNotifier_ = std::make_unique<QSocketNotifier>(signals_->fd(), QSocketNotifier::Read);
  QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, [this] {
    followClock();
    signals_->dispatch();
    render();
  });

  warden_ = &warden;
  warden.setTaskQueues(this);
  // The launch runs once the event loop has started.
  QTimer::singleShot(0, [this, &warden, &args] {
    followClock();
    warden.applicationDidFinishLaunching(*this, args);
    render();
  });
  QApplication::exec();
  warden.applicationWillTerminate();
  warden.setTaskQueues(nullptr);
  warden_ = nullptr;
  return 0;
}

void QtHost::showHistory() {
  if (!history_) {
    std::optional<std::string> path;
    if (warden_ != nullptr && warden_->history) path = warden_->history->path();
    if (!path) path = defaultHistoryPath();
    HistorySource source;
    source.now = [this] { return clock_.wallSeconds(); };
    source.read = [path](int64_t since, std::string& error)
        -> std::optional<std::vector<HistoryPoint>> {
      if (!path) {
        error = "no home directory to find it in";
        return std::nullopt;
      }
      HistoryStore::ReadOpen outcome{};
      const std::optional<HistoryStore> store = HistoryStore::openForReading(*path, outcome, error);
      if (outcome == HistoryStore::ReadOpen::kMissing) return std::vector<HistoryPoint>{};
      if (!store) return std::nullopt;
      return store->read(since, error);
    };
    history_ = std::make_unique<HistoryWindow>(std::move(source));
  }
  history_->reload();
  history_->show();
  history_->raise();
  history_->activateWindow();
}

StatusItem QtHost::createStatusItem() {
  icon_ = std::make_unique<QSystemTrayIcon>();
  // Tray hosts open the menu themselves on a right click; a left click
  // opens it too, as a status item does.
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger && menu_) {
                       menu_->menu()->popup(QCursor::pos());
                     }
                   });
  icon_->setIcon(modeIcon("bolt.fill"));
  icon_->setToolTip(QStringLiteral("WattWarden"));
  icon_->show();
  return StatusItem{};
}

void QtHost::attachMenu(std::vector<MenuEntry> entries) {
  menu_ = std::make_unique<TrayMenu>(entries, warden_->brightSlider, warden_->brightLabel, style_,
                                     [this](const MenuAction& action) {
                                       followClock();
                                       if (warden_ != nullptr) performAction(*warden_, action);
                                       render();
                                     });
  QMenu* menu = menu_->menu();
  QObject::connect(menu, &QMenu::aboutToShow, [this] {
    menuOpen_ = true;
    followClock();
    if (warden_ != nullptr) warden_->menuWillOpen();
    render();
  });
  QObject::connect(menu, &QMenu::aboutToHide, [this] { menuOpen_ = false; });
  if (icon_) icon_->setContextMenu(menu);
}

int QtHost::watchSignal(int signo, std::function<void()> handler) {
  signals_->watch(signo, std::move(handler));
  return watched_++;
}

int QtHost::addRepeatingTimer(Duration interval, std::function<void()> tick) {
  auto timer = std::make_unique<QTimer>();
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
  QObject::connect(timer.get(), &QTimer::timeout, [this, tick = std::move(tick)] {
    if (menuOpen_) return;  // the menu shows what it showed when it opened
    followClock();
    tick();
    render();
  });
  timer->start();
  timers_.push_back(std::move(timer));
  return static_cast<int>(timers_.size()) - 1;
}

void QtHost::setTimerActive(int handle, bool active) {
  if (handle < 0 || static_cast<size_t>(handle) >= timers_.size()) return;
  QTimer& timer = *timers_[static_cast<size_t>(handle)];
  if (timer.isActive() == active) return;
  if (active) {
    timer.start();  // the first firing one interval from now
  } else {
    timer.stop();
  }
}

void QtHost::terminate() { QCoreApplication::quit(); }

void QtHost::runInBackground(std::function<void()> work) {
  host::runInBackground(clock_, worker_, *this, std::move(work));
}

void QtHost::runOnMain(std::function<void()> work) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, work = std::move(work)] {
        work();
        render();
      },
      Qt::QueuedConnection);
}

void QtHost::render() {
  if (warden_ == nullptr) return;
  // Called after every tick, ten times a second: compare, and build
  // nothing unless something changed.
  if (icon_ && warden_->status) {
    const StatusItem& status = *warden_->status;
    const std::string_view image = status.image ? std::string_view(*status.image) : "bolt.fill";
    if (image != shownImage_) {
      shownImage_ = image;
      icon_->setIcon(modeIcon(image));
    }
    // A tray icon has no title beside it: the live load goes in the tooltip.
    if (status.title != shownTitle_) {
      shownTitle_ = status.title;
      icon_->setToolTip(QStringLiteral("WattWarden") + QString::fromStdString(status.title));
    }
  }
  if (menu_) menu_->sync();
}

void QtHost::followClock() {
  const qint64 passed = sinceFollow_.nsecsElapsed();
  sinceFollow_.restart();
  if (clock_.isVirtual() && passed > 0) clock_.sleepFor(Duration(passed));
}

bool trayMenusOverDBus() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  return bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

}  // namespace ww::qt
