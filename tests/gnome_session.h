// A headless GNOME Shell of our own for tests: a private session bus, a
// stand-in system bus, and `gnome-shell --headless --wayland` in a scratch
// home, with WattWarden's extension (the legacy one, for GNOME 43/44) and a
// test-only driver extension that activates a process's window. Clients
// are started in it; everything it started ends with it.
//
// Facts it relies on (GNOME Shell 43.9, Debian 12):
// - It runs as root. It needs a session bus and a system bus (reached
//   through DBUS_SYSTEM_BUS_ADDRESS); nothing needs to answer on the system
//   bus. It is up in about 1.5 s.
// - GSETTINGS_BACKEND=keyfile keeps its settings in
//   $XDG_CONFIG_HOME/glib-2.0/settings/keyfile, and it follows changes to
//   that file while it runs: enabled-extensions written there enables or
//   disables an installed extension at once.
// - Extensions are found under $XDG_DATA_HOME/gnome-shell/extensions. Its
//   Eval answers (false, '') outside unsafe mode, which 43 has no option
//   for; hence the driver extension.
// - It writes $XDG_RUNTIME_DIR/gnome-shell-disable-extensions at start and
//   takes it away only after running a while; a restart that finds it runs
//   without extensions.
// - Without --no-x11 it starts XWayland at once on a free display; the
//   display is the first argument of its Xwayland child, the cookie is in
//   $XDG_RUNTIME_DIR/.mutter-Xwaylandauth.*.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop_session_support.h"
#include "linux_test_support.h"
#include "private_bus.h"

namespace ww::testenv {

namespace gnome_detail {

// The names the GNOME tests use for findProgram() and waitFor().
inline bool onPath(const std::string& name) { return findProgram(name).has_value(); }

template <typename Cond>
bool pollFor(Cond cond, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  return waitFor(cond, limit);
}

// The test's own connection to the private session bus.
class Bus {
 public:
  explicit Bus(const std::string& address) : bus_(connectToBus(address)) {}

  bool hasOwner(const char* name) {
    int has = 0;
    return bus_ && sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply_,
                                      "s", name) >= 0 &&
           readAndDrop("b", &has) && has != 0;
  }

  // The driver's Activate(pid): whether it found a window of the process;
  // nothing when the call failed (the driver is not up).
  std::optional<bool> activate(int32_t pid) {
    int found = 0;
    if (!bus_ ||
        sd_bus_call_method(bus_.get(), "org.gnome.Shell", "/org/wattwarden/WattWarden/TestDriver",
                           "org.wattwarden.WattWarden.TestDriver", "Activate", nullptr, &reply_,
                           "i", pid) < 0 ||
        !readAndDrop("b", &found)) {
      return std::nullopt;
    }
    return found != 0;
  }

 private:
  template <typename T>
  bool readAndDrop(const char* type, T* out) {
    const bool ok = sd_bus_message_read(reply_, type, out) > 0;
    reply_ = sd_bus_message_unref(reply_);
    return ok;
  }

  BusConnection bus_;
  sd_bus_message* reply_ = nullptr;
};

}  // namespace gnome_detail

inline constexpr const char* kGnomeLegacyUuid = "wattwarden-legacy@wattwarden.org";
inline constexpr const char* kGnomeDriverUuid = "wattwarden-test@wattwarden.org";

struct GnomeOptions {
  bool windowsExtension = true;  // WattWarden's extension installed and enabled
  bool xwayland = false;
};

class GnomeSession {
 public:
  explicit GnomeSession(GnomeOptions options = {})
      : options_(options),
        sessionBus_(makeDir("session-bus")),
        systemBus_(makeDir("system-bus")),
        runtime_(dir_.path() / "runtime") {
    if (!findProgram("gnome-shell")) {
      why_ = "gnome-shell is not installed (Debian package gnome-shell)";
      return;
    }
    if (sessionBus_.address().empty() || systemBus_.address().empty()) {
      why_ = "dbus-daemon could not be started";
      return;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir_.path() / "home", ec);
    std::filesystem::create_directories(configDir() / "glib-2.0" / "settings", ec);
    std::filesystem::create_directory(runtime_, ec);
    ::chmod(runtime_.c_str(), 0700);
    const std::filesystem::path source(WW_FIXTURES);
    copyExtension(source / ".." / ".." / "packaging" / "gnome-shell" / kGnomeLegacyUuid);
    copyExtension(source / "gnome" / kGnomeDriverUuid);
    if (!why_.empty()) return;
    writeEnabled(options_.windowsExtension);
    start();
  }

  ~GnomeSession() {
    clients_.killAll();
    stopShell();
  }
  GnomeSession(const GnomeSession&) = delete;
  GnomeSession& operator=(const GnomeSession&) = delete;

  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }  // why it is not ready
  const std::string& busAddress() const { return sessionBus_.address(); }
  const std::string& systemBusAddress() const { return systemBus_.address(); }
  const std::string& waylandDisplay() const { return socket_; }
  const std::string& xDisplay() const { return xDisplay_; }  // empty without XWayland
  std::string runtimeDir() const { return runtime_.string(); }
  pid_t shellPid() const { return shellPid_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // The environment of the session's programs (the shell and its clients).
  std::vector<std::string> sessionEnv() const {
    std::vector<std::string> env = {
        inheritedPath(),
        "HOME=" + (dir_.path() / "home").string(),
        "XDG_CONFIG_HOME=" + configDir().string(),
        "XDG_DATA_HOME=" + dataDir().string(),
        "XDG_RUNTIME_DIR=" + runtime_.string(),
        "XDG_CURRENT_DESKTOP=GNOME",
        "XDG_SESSION_TYPE=wayland",
        "GSETTINGS_BACKEND=keyfile",
        "DBUS_SESSION_BUS_ADDRESS=" + sessionBus_.address(),
        "DBUS_SYSTEM_BUS_ADDRESS=" + systemBus_.address(),
        "LANG=C.UTF-8",
    };
    return env;
  }

  std::vector<std::string> clientEnv() const {
    std::vector<std::string> env = sessionEnv();
    env.push_back("WAYLAND_DISPLAY=" + socket_);
    if (!xDisplay_.empty()) {
      env.push_back("DISPLAY=" + xDisplay_);
      env.push_back("XAUTHORITY=" + xAuthority_);
    }
    return env;
  }

  // Starts a client in the session; it is killed with the session.
  pid_t startClient(const std::vector<std::string>& argv) { return clients_.start(argv, clientEnv()); }

  void killClient(pid_t pid) { clients_.kill(pid); }

  // Brings a window of the process to the front (and leaves the overview),
  // as a click would. False when the shell has no window of it (yet).
  bool activate(int32_t pid) {
    gnome_detail::Bus bus(sessionBus_.address());
    return bus.activate(pid).value_or(false);
  }

  // Enables or disables WattWarden's extension in the running shell.
  void setWindowsExtension(bool enabled) { writeEnabled(enabled); }

  // Kills the shell (and XWayland, in its process group) and waits for it.
  void killShell(int sig = SIGKILL) {
    if (shellPid_ <= 0) return;
    killGroup(shellPid_, sig);
    ::kill(-shellPid_, SIGKILL);
    shellPid_ = -1;
    ready_ = false;
  }

  // Starts the shell again after killShell(), with its extensions.
  bool restart() {
    killShell(SIGTERM);
    std::error_code ec;
    std::filesystem::remove(runtime_ / "gnome-shell-disable-extensions", ec);
    why_.clear();
    start();
    return ready_;
  }

 private:
  std::filesystem::path makeDir(const char* name) {
    std::error_code ec;
    std::filesystem::create_directories(dir_.path() / name, ec);
    return dir_.path() / name;
  }
  std::filesystem::path configDir() const { return dir_.path() / "home" / ".config"; }
  std::filesystem::path dataDir() const { return dir_.path() / "home" / ".local" / "share"; }

  void copyExtension(const std::filesystem::path& from) {
    std::error_code ec;
    const std::filesystem::path to = dataDir() / "gnome-shell" / "extensions" / from.filename();
    std::filesystem::create_directories(to, ec);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, ec);
    if (ec || !std::filesystem::exists(to / "extension.js")) {
      why_ = "cannot copy the extension " + from.string() + ": " + ec.message();
    }
  }

  void writeEnabled(bool windows) {
    // The driver comes last: once it answers, the extensions before it are enabled.
    std::string list = "[";
    if (windows) list += "'" + std::string(kGnomeLegacyUuid) + "', ";
    list += "'" + std::string(kGnomeDriverUuid) + "']";
    const std::filesystem::path keyfile = configDir() / "glib-2.0" / "settings" / "keyfile";
    const std::filesystem::path tmp = keyfile.string() + ".tmp";
    writeText(tmp, "[org/gnome/shell]\nenabled-extensions=" + list +
                       "\ndisable-user-extensions=false\n");
    std::error_code ec;
    std::filesystem::rename(tmp, keyfile, ec);
  }

  void start() {
    std::vector<std::string> args = {"gnome-shell", "--headless", "--wayland",
                                     "--virtual-monitor", "1280x800", "--wayland-display",
                                     socket_};
    if (!options_.xwayland) args.emplace_back("--no-x11");
    const std::string log = (dir_.path() / "gnome-shell.log").string();
    shellPid_ = spawnInSession(args, sessionEnv(), log, {.ownGroup = true});
    if (shellPid_ <= 0) {
      why_ = "cannot start gnome-shell";
      return;
    }
    gnome_detail::Bus probe(sessionBus_.address());
    const bool up = waitFor([&] {
      if (!alive(shellPid_)) return false;
      if (!probe.hasOwner("org.gnome.Shell")) return false;
      if (!probe.activate(0)) return false;  // the driver answers: extensions are on
      return !options_.xwayland || findXwayland();
    });
    if (!up) {
      why_ = "gnome-shell did not come up (see " + log + "): " + readText(log).substr(0, 3000);
      stopShell();
      return;
    }
    ready_ = true;
  }

  // The XWayland display and cookie of the running shell.
  bool findXwayland() {
    const std::string children = readText("/proc/" + std::to_string(shellPid_) + "/task/" +
                                          std::to_string(shellPid_) + "/children");
    size_t pos = 0;
    while (pos < children.size()) {
      const size_t end = children.find(' ', pos);
      const std::string child = children.substr(pos, end - pos);
      pos = end == std::string::npos ? children.size() : end + 1;
      if (child.empty()) continue;
      std::string cmdline = readText("/proc/" + child + "/cmdline");
      std::vector<std::string> args;
      for (size_t at = 0; at < cmdline.size();) {
        const size_t nul = cmdline.find('\0', at);
        args.push_back(cmdline.substr(at, nul - at));
        at = nul == std::string::npos ? cmdline.size() : nul + 1;
      }
      if (args.size() < 2 || std::filesystem::path(args[0]).filename() != "Xwayland") continue;
      if (args[1].empty() || args[1][0] != ':') continue;
      const std::string socket = "/tmp/.X11-unix/X" + args[1].substr(1);
      if (!std::filesystem::exists(socket)) return false;
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(runtime_, ec)) {
        if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0) {
          xAuthority_ = entry.path().string();
          xDisplay_ = args[1];
          return true;
        }
      }
    }
    return false;
  }

  void stopShell() {
    if (shellPid_ <= 0) return;
    endGroup(shellPid_);
    shellPid_ = -1;
    ready_ = false;
  }

  GnomeOptions options_;
  ScratchDir dir_;
  PrivateBus sessionBus_;
  PrivateBus systemBus_;
  std::filesystem::path runtime_;
  std::string socket_ = "wayland-ww-gnome";
  std::string xDisplay_;
  std::string xAuthority_;
  pid_t shellPid_ = -1;
  SessionClients clients_{dir_.path(), {}};
  bool ready_ = false;
  std::string why_;
};

}  // namespace ww::testenv
