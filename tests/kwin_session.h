// A headless KDE Plasma compositor of our own for tests: a private session
// bus and `kwin_wayland --virtual` (with XWayland unless asked not to) in a
// scratch directory, clients started in it, and one-off KWin scripts loaded
// into it. Everything it started ends with it.
//
// Facts it relies on (KWin 5.27, Debian 12):
// - /usr/bin/kwin_wayland carries the file capability cap_sys_resource=ep,
//   which this sandbox refuses to execute ("Operation not permitted"), even
//   as root; a copy without the capability works, but it must still be
//   named kwin_wayland. It runs as root.
// - KWIN_COMPOSE=Q picks the QPainter compositor (no GPU here).
// - Positional arguments are programs KWin starts once Wayland and XWayland
//   are up, with WAYLAND_DISPLAY and DISPLAY set: one that writes $DISPLAY
//   to a file tells us the XWayland display and that it is ready.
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

// A client bus connection to an address, for the test's own calls.
class BusClient {
 public:
  explicit BusClient(const std::string& address) : bus_(connectToBus(address)) {}
  sd_bus* get() const { return bus_.get(); }
  explicit operator bool() const { return bus_ != nullptr; }

  // The unique name owning `name`; empty when none.
  std::string ownerOf(const std::string& name) {
    if (!bus_) return {};
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s",
                                     name.c_str());
    sd_bus_error_free(&error);
    std::string out;
    const char* owner = nullptr;
    if (r >= 0 && sd_bus_message_read(reply, "s", &owner) >= 0 && owner != nullptr) out = owner;
    sd_bus_message_unref(reply);
    return out;
  }

  // org.kde.kwin.Scripting on KWin: the method's int or bool answer, or
  // nothing when the call failed.
  std::optional<int> scripting(const char* method, const char* signature, const char* a,
                               const char* b = nullptr) {
    if (!bus_) return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r;
    if (b != nullptr) {
      r = sd_bus_call_method(bus_.get(), "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                             method, &error, &reply, signature, a, b);
    } else if (a != nullptr) {
      r = sd_bus_call_method(bus_.get(), "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                             method, &error, &reply, signature, a);
    } else {
      r = sd_bus_call_method(bus_.get(), "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                             method, &error, &reply, signature);
    }
    sd_bus_error_free(&error);
    std::optional<int> out;
    if (r >= 0) {
      char type = 0;
      const char* contents = nullptr;
      if (sd_bus_message_peek_type(reply, &type, &contents) <= 0) {
        out = 0;  // no answer
      } else if (type == 'i') {
        int32_t v = 0;
        if (sd_bus_message_read(reply, "i", &v) >= 0) out = v;
      } else if (type == 'b') {
        int v = 0;
        if (sd_bus_message_read(reply, "b", &v) >= 0) out = v;
      }
    }
    sd_bus_message_unref(reply);
    return out;
  }

 private:
  BusConnection bus_;
};

class KWinSession {
 public:
  explicit KWinSession(bool xwayland = true)
      : bus_(dir_.path()), runtime_(dir_.path() / "runtime") {
    const std::optional<std::string> kwin = findProgram("kwin_wayland");
    if (!kwin) {
      why_ = "kwin_wayland is not installed (Debian package kwin-wayland)";
      return;
    }
    if (bus_.address().empty()) {
      why_ = "dbus-daemon could not be started";
      return;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir_.path() / "bin", ec);
    std::filesystem::create_directories(dir_.path() / "home", ec);
    std::filesystem::create_directory(runtime_, ec);
    ::chmod(runtime_.c_str(), 0700);
    // A copy drops the file capability; it keeps the name KWin expects.
    const std::filesystem::path copy = dir_.path() / "bin" / "kwin_wayland";
    std::filesystem::copy_file(*kwin, copy, ec);
    if (ec) {
      why_ = "cannot copy kwin_wayland: " + ec.message();
      return;
    }
    ::chmod(copy.c_str(), 0755);
    const std::filesystem::path report = dir_.path() / "bin" / "report-display";
    writeText(report, "#!/bin/sh\nprintf '%s\\n' \"$DISPLAY\" > '" +
                          (dir_.path() / "display.tmp").string() + "' && mv '" +
                          (dir_.path() / "display.tmp").string() + "' '" +
                          (dir_.path() / "display").string() + "'\n");
    ::chmod(report.c_str(), 0755);

    std::vector<std::string> args = {copy.string(), "--virtual", "--width", "1280", "--height",
                                     "800", "--socket", socket_};
    if (xwayland) {
      args.push_back("--xwayland");
      args.push_back(report.string());
    }
    const std::string log = (dir_.path() / "kwin.log").string();
    kwinPid_ = spawnInSession(args, compositorEnv(), log, {.ownGroup = true});
    if (kwinPid_ <= 0) {
      why_ = "cannot start kwin_wayland";
      return;
    }
    BusClient probe(bus_.address());
    const bool up = waitFor([&] {
      if (!alive(kwinPid_)) return false;
      if (!std::filesystem::exists(runtime_ / socket_)) return false;
      if (probe.ownerOf("org.kde.KWin").empty()) return false;
      return !xwayland || std::filesystem::exists(dir_.path() / "display");
    });
    if (!up) {
      why_ = "kwin_wayland did not come up (see " + log + "): " + readText(log).substr(0, 2000);
      endGroup(kwinPid_);
      kwinPid_ = -1;
      return;
    }
    if (xwayland) {
      std::string display = readText(dir_.path() / "display");
      while (!display.empty() && (display.back() == '\n' || display.back() == '\r')) display.pop_back();
      xDisplay_ = display;
    }
    ready_ = true;
  }

  ~KWinSession() {
    clients_.killAll();
    endGroup(kwinPid_);
  }
  KWinSession(const KWinSession&) = delete;
  KWinSession& operator=(const KWinSession&) = delete;

  bool ready() const { return ready_; }
  // Why it is not ready.
  const std::string& why() const { return why_; }
  const std::string& busAddress() const { return bus_.address(); }
  const std::string& waylandDisplay() const { return socket_; }
  const std::string& xDisplay() const { return xDisplay_; }  // empty without XWayland
  std::string runtimeDir() const { return runtime_.string(); }
  pid_t kwinPid() const { return kwinPid_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // The environment a client of this session has.
  std::vector<std::string> clientEnv() const {
    std::vector<std::string> env = baseEnv();
    env.push_back("WAYLAND_DISPLAY=" + socket_);
    if (!xDisplay_.empty()) env.push_back("DISPLAY=" + xDisplay_);
    return env;
  }

  // Starts a client in the session; it is killed with the session. Its
  // output goes to a log beside KWin's.
  pid_t startClient(const std::vector<std::string>& argv) { return clients_.start(argv, clientEnv()); }

  // Kills a client started here and waits for it.
  void killClient(pid_t pid) { clients_.kill(pid); }

  // Loads and starts a one-off KWin script; its plugin name, or nothing.
  std::optional<std::string> runScript(const std::string& text) {
    const std::string name = "ww-test-" + std::to_string(++scripts_);
    const std::filesystem::path file = dir_.path() / (name + ".js");
    writeText(file, text);
    BusClient bus(bus_.address());
    const std::optional<int> id = bus.scripting("loadScript", "ss", file.c_str(), name.c_str());
    if (!id || *id < 0) return std::nullopt;
    if (!bus.scripting("start", "", nullptr)) return std::nullopt;
    return name;
  }

  // A script that makes the window of process `pid` the active one.
  std::optional<std::string> activate(pid_t pid) {
    return runScript(
        "(function () {\n"
        "  var ws = workspace;\n"
        "  var l = typeof ws.windowList === 'function' ? ws.windowList() : ws.clientList();\n"
        "  for (var i = 0; i < l.length; i++) {\n"
        "    if (l[i].pid !== " + std::to_string(pid) + ") continue;\n"
        "    if (ws.activeWindow !== undefined) ws.activeWindow = l[i]; else ws.activeClient = l[i];\n"
        "    return;\n"
        "  }\n"
        "})();\n");
  }

  std::optional<bool> isScriptLoaded(const std::string& name) {
    BusClient bus(bus_.address());
    const std::optional<int> v = bus.scripting("isScriptLoaded", "s", name.c_str());
    if (!v) return std::nullopt;
    return *v != 0;
  }

  // Kills KWin (and XWayland, in its process group) and waits for it.
  void killKWin(int sig = SIGKILL) {
    killGroup(kwinPid_, sig);
    kwinPid_ = -1;
  }

 private:
  std::vector<std::string> baseEnv() const {
    std::vector<std::string> env = {
        inheritedPath(),
        "HOME=" + (dir_.path() / "home").string(),
        "XDG_CONFIG_HOME=" + (dir_.path() / "home" / ".config").string(),
        "XDG_RUNTIME_DIR=" + runtime_.string(),
        "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
        "LANG=C.UTF-8",
    };
    return env;
  }

  std::vector<std::string> compositorEnv() const {
    std::vector<std::string> env = baseEnv();
    env.push_back("KWIN_COMPOSE=Q");
    env.push_back("XDG_CURRENT_DESKTOP=KDE");
    return env;
  }

  ScratchDir dir_;
  PrivateBus bus_;
  std::filesystem::path runtime_;
  std::string socket_ = "wayland-ww-test";
  std::string xDisplay_;
  pid_t kwinPid_ = -1;
  SessionClients clients_{dir_.path(), {}};
  int scripts_ = 0;
  bool ready_ = false;
  std::string why_;
};

}  // namespace ww::testenv
