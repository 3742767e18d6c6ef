#include "host/qt/run_application.h"

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <thread>
#include <QSystemTrayIcon>
#include <clocale>
#include <csignal>
#include <cstdlib>

#include "app/warden.h"
#include "host/display_probe.h"
#include "host/headless_host.h"
#include "host/qt/qt_host.h"

namespace ww::qt {
namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The toolkit is loaded only when it has somewhere to draw: a platform
// chosen explicitly, or an X display that answers. The window list is read
// from X in any case, so a Wayland session is used through XWayland.
bool desktopAvailable(std::ostream& err) {
  if (set("QT_QPA_PLATFORM")) return true;
  if (host::xDisplayReachable()) {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
  }
  if (set("DISPLAY")) {
    err << "wattwarden: cannot reach the X display \"" << std::getenv("DISPLAY")
        << "\"; running without a tray icon\n";
  } else if (set("WAYLAND_DISPLAY")) {
    err << "wattwarden: no X display (the tray icon needs XWayland); running without a tray icon\n";
  } else {
    err << "wattwarden: no display; running without a tray icon\n";
  }
  return false;
}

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

int report(const std::optional<int>& status, const std::string& error, std::ostream& err) {
  if (status) return *status;
  err << "wattwarden: " << error << "\n";
  return 1;
}

}  // namespace

void pinNumericLocale() { std::setlocale(LC_NUMERIC, "C"); }

int runApplication(Platform& platform, const Globals& globals, const std::vector<std::string>& args,
                   int& argc, char** argv, std::ostream& err) {
  // An X server that goes away mid-write must not end the application
  // before it has restored what it slowed; the write fails instead.
  std::signal(SIGPIPE, SIG_IGN);
  Warden warden(platform, globals);
  std::string error;
  const bool headless = std::find(args.begin(), args.end(), "--headless") != args.end();
  if (headless || !desktopAvailable(err)) {
    host::HeadlessHost host(platform.clock());
    return report(host.run(warden, args, error), error, err);
  }
  // Qt's own event dispatcher: each of the ten wake-ups a second costs
  // less than through the GLib main loop, and nothing here needs GLib's.
  ::setenv("QT_NO_GLIB", "1", 0);
  QApplication app(argc, argv);
  pinNumericLocale();
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("WattWarden"));
  QApplication::setDesktopFileName(QStringLiteral("wattwarden"));
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    err << "wattwarden: no system tray yet; the icon appears when one starts\n";
  }
  QtHost host(platform.clock(),
              trayMenusOverDBus() ? BrightnessStyle::kLevelsSubmenu : BrightnessStyle::kWidgetRow);
  const EndAtExit endAtExit(warden);
  return report(host.run(warden, args, error), error, err);
}

}  // namespace ww::qt
