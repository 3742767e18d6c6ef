#include "host/qt/run_application.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <algorithm>
#include <atomic>
#include <thread>
#include <QSystemTrayIcon>
#include <clocale>
#include <csignal>
#include <cstdlib>

#include "app/warden.h"
#include "host/exit_guard.h"
#include "host/tray_platform.h"
#include "host/headless_host.h"
#include "host/qt/qt_host.h"

namespace ww::qt {
namespace {

using host::TrayPlatform;

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::string envOr(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Whether this Qt can run on Wayland: its platform plugin is installed.
bool qtWaylandPlugin() {
  const QString dir = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
  return QFileInfo::exists(dir + QStringLiteral("/libqwayland-generic.so"));
}

// The toolkit is loaded only when it has somewhere to put the icon: a
// platform chosen explicitly, or the one the session offers a tray on.
// Nothing decides it without the toolkit but whether a display answers;
// the window list is read by the platform layer in any case.
std::optional<TrayPlatform> desktopPlatform(std::ostream& err) {
  if (set("QT_QPA_PLATFORM")) {
    return envOr("QT_QPA_PLATFORM").starts_with("wayland") ? TrayPlatform::kWayland
                                                           : TrayPlatform::kX11;
  }
  host::DesktopFacts facts = host::probeDesktop();
  facts.waylandPlugin = facts.waylandReachable && qtWaylandPlugin();
  const host::TrayChoice choice =
      host::chooseTrayPlatform(facts, envOr("WAYLAND_DISPLAY"), envOr("DISPLAY"));
  switch (choice.platform) {
    case TrayPlatform::kWayland:
      ::setenv("QT_QPA_PLATFORM", "wayland", 1);
      return choice.platform;
    case TrayPlatform::kX11:
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      return choice.platform;
    case TrayPlatform::kNone:
      break;
  }
  err << "wattwarden: " << choice.why << "\n";
  return std::nullopt;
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
  const bool headless = std::find(args.begin(), args.end(), "--headless") != args.end();
  const std::optional<TrayPlatform> tray = headless ? std::nullopt : desktopPlatform(err);
  // Qt's Wayland plugin ends the process with _exit() when the compositor
  // goes away, which no exit handler survives; a guard process, forked
  // before any thread starts, restores then.
  std::optional<host::ExitGuard> guard;
  if (tray == TrayPlatform::kWayland) guard = host::ExitGuard::start("/proc/self/exe");
  Warden warden(platform, globals);
  std::string error;
  if (!tray) {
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
