#include "host/run_application.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "app/warden.h"
#include "history/history_store.h"
#include "host/exit_guard.h"
#include "host/headless_host.h"
#include "host/tray_module.h"
#include "host/tray_platform.h"

namespace ww::host {
namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::string envOr(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The tray module, loaded the first time it is asked for; a module that
// cannot be loaded is said once and leaves the application headless.
class LazyModule {
 public:
  explicit LazyModule(std::ostream& err) : err_(err) {}

  const TrayModuleEntry* get() {
    if (!tried_) {
      tried_ = true;
      std::string why;
      module_ = TrayModule::load(why);
      if (!module_) {
        err_ << "wattwarden: the tray module cannot be loaded (" << why
             << "); running without a tray icon\n";
      }
    }
    return module_ ? &module_->entry() : nullptr;
  }

 private:
  std::ostream& err_;
  bool tried_ = false;
  std::optional<TrayModule> module_;
};

// The toolkit is loaded only when it has somewhere to put the icon: a
// platform chosen explicitly, or the one the session offers a tray on.
// Nothing decides it without the toolkit but whether a display answers;
// the window list is read by the platform layer in any case. Nothing when
// the application runs without an icon (said on `err`).
std::optional<TrayPlatform> desktopPlatform(LazyModule& module, std::ostream& err) {
  if (set("QT_QPA_PLATFORM")) {
    if (module.get() == nullptr) return std::nullopt;
    return envOr("QT_QPA_PLATFORM").starts_with("wayland") ? TrayPlatform::kWayland
                                                           : TrayPlatform::kX11;
  }
  DesktopFacts facts = probeDesktop();
  // Only the Wayland choice asks the toolkit, and only where a watcher
  // could take the icon there.
  if (facts.waylandReachable && facts.notifierWatcher) {
    const TrayModuleEntry* entry = module.get();
    if (entry == nullptr) return std::nullopt;
    facts.waylandPlugin = entry->waylandPlugin();
  }
  const TrayChoice choice = chooseTrayPlatform(facts, envOr("WAYLAND_DISPLAY"), envOr("DISPLAY"));
  if (choice.platform == TrayPlatform::kNone) {
    err << "wattwarden: " << choice.why << "\n";
    return std::nullopt;
  }
  if (module.get() == nullptr) return std::nullopt;
  ::setenv("QT_QPA_PLATFORM", choice.platform == TrayPlatform::kWayland ? "wayland" : "xcb", 1);
  return choice.platform;
}

int report(const std::optional<int>& status, const std::string& error, std::ostream& err) {
  if (status) return *status;
  err << "wattwarden: " << error << "\n";
  return 1;
}

}  // namespace

int runApplication(Platform& platform, const Globals& globals, const std::vector<std::string>& args,
                   int& argc, char** argv, std::ostream& err) {
  // An X server that goes away mid-write must not end the application
  // before it has restored what it slowed; the write fails instead.
  std::signal(SIGPIPE, SIG_IGN);
  const bool headless = std::find(args.begin(), args.end(), "--headless") != args.end();
  LazyModule module(err);
  const std::optional<TrayPlatform> tray = headless ? std::nullopt : desktopPlatform(module, err);
  // Qt's Wayland plugin ends the process with _exit() when the compositor
  // goes away, which no exit handler survives; a guard process, forked
  // before any thread starts, restores then.
  std::optional<ExitGuard> guard;
  if (tray == TrayPlatform::kWayland) guard = ExitGuard::start("/proc/self/exe");
  Warden warden(platform, globals);
  // For this run only; the stored choice stays as it is. Off, nothing is
  // opened or made until the menu's switch turns recording on.
  if (std::find(args.begin(), args.end(), "--no-history") != args.end()) warden.historyWanted = false;
  if (const auto path = defaultHistoryPath()) {
    RecorderOptions options;
    options.path = *path;
    warden.startHistory(std::move(options));
  } else if (warden.historyWanted) {
    err << "wattwarden: history: no home directory to keep it in; not recording\n";
  }
  if (!tray) {
    std::string error;
    HeadlessHost host(platform.clock());
    return report(host.run(warden, args, error), error, err);
  }
  TrayRun run{platform, warden, args, argc, argv, err, {}};
  const std::optional<int> status = module.get()->run(run);
  return report(status, run.error, err);
}

}  // namespace ww::host
