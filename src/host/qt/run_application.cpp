#include "host/qt/run_application.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QSystemTrayIcon>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <thread>

#include "app/warden.h"
#include "host/qt/qt_host.h"

namespace ww::qt {
namespace {

// Qt ends the process with exit() when its X connection breaks: the
// server died, or the session ended without sending a signal. What the
// application slowed must not stay slowed, so the same end as a normal
// termination also runs from an exit handler while the loop is running.
class EndAtExit {
 public:
  explicit EndAtExit(Warden& warden) {
    static const bool registered = std::atexit(run) == 0;
    mainThread() = std::this_thread::get_id();
    if (registered) target().store(&warden);
  }
  ~EndAtExit() { target().store(nullptr); }
  EndAtExit(const EndAtExit&) = delete;
  EndAtExit& operator=(const EndAtExit&) = delete;

 private:
  static std::atomic<Warden*>& target() {
    static std::atomic<Warden*> warden{nullptr};
    return warden;
  }
  static std::thread::id& mainThread() {
    static std::thread::id id;
    return id;
  }
  static void run() {
    // Only on the main thread: from any other, the controller may be in
    // the middle of a tick.
    if (std::this_thread::get_id() != mainThread()) return;
    if (Warden* warden = target().exchange(nullptr)) warden->applicationWillTerminate();
  }
};

}  // namespace

void pinNumericLocale() { std::setlocale(LC_NUMERIC, "C"); }

bool waylandPluginInstalled() {
  const QString dir = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
  return QFileInfo::exists(dir + QStringLiteral("/libqwayland-generic.so"));
}

std::optional<int> runTray(host::TrayRun& run) {
  // Qt's own event dispatcher: each of the ten wake-ups a second costs
  // less than through the GLib main loop, and nothing here needs GLib's.
  ::setenv("QT_NO_GLIB", "1", 0);
  QApplication app(run.argc, run.argv);
  pinNumericLocale();
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("WattWarden"));
  QApplication::setDesktopFileName(QStringLiteral("wattwarden"));
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    run.err << "wattwarden: no system tray yet; the icon appears when one starts\n";
  }
  QtHost host(run.platform.clock(),
              trayMenusOverDBus() ? BrightnessStyle::kLevelsSubmenu : BrightnessStyle::kWidgetRow);
  const EndAtExit endAtExit(run.warden);
  return host.run(run.warden, run.args, run.error);
}

}  // namespace ww::qt
