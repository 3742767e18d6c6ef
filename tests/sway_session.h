// A headless sway for tests: its own runtime directory, its IPC socket, its
// Wayland display and its XWayland display, and clients started inside it.
// sway refuses to run as root, so as root the compositor and its clients run
// as "nobody" (uid/gid 65534); the test itself stays root and reaches the
// sockets anyway. Everything it started is killed when it goes out of
// scope. Each process leads a process group of its own, which is what gets
// killed: a client's children (a terminal's shell) and sway's XWayland go
// with it.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_session_support.h"
#include "linux_test_support.h"
#include "platform/linux/desktop/i3_ipc.h"
#include "platform/linux/desktop/sway_tree.h"

namespace ww::testenv {

// The names the sway and i3 tests use for waitFor() and findProgram().
inline bool pollUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
  return waitFor(done, timeout);
}

inline bool programInstalled(const std::string& name) { return findProgram(name).has_value(); }

class SwaySession {
 public:
  static constexpr uid_t kTestUid = kNobodyUid;
  static constexpr gid_t kTestGid = kNobodyGid;

  // Starts sway and waits (up to 20 s) for its IPC socket and Wayland
  // display; error() says why when it did not come up.
  SwaySession() {
    namespace fs = std::filesystem;
    runtime_ = scratch_.path() / "runtime";
    std::error_code ec;
    fs::create_directory(runtime_, ec);
    if (ec || ::chmod(runtime_.c_str(), 0700) != 0 ||
        (::geteuid() == 0 && ::chown(runtime_.c_str(), kTestUid, kTestGid) != 0)) {
      error_ = "cannot prepare the runtime directory";
      return;
    }
    const fs::path config = scratch_.path() / "config";
    writeText(config, "xwayland enable\n");
    std::vector<std::string> env = baseEnv();
    env.push_back("WLR_BACKENDS=headless");
    env.push_back("WLR_LIBINPUT_NO_DEVICES=1");
    env.push_back("WLR_RENDERER=pixman");
    swayPid_ = spawnInSession({"sway", "-c", config.string()}, env,
                              (scratch_.path() / "sway.log").string(), kSessionUser);
    if (swayPid_ <= 0) {
      error_ = "cannot start sway";
      return;
    }
    const bool up = pollUntil([&] {
      findSockets();
      return (!ipcSocket_.empty() && !waylandDisplay_.empty()) || !alive(swayPid_);
    });
    if (!up || ipcSocket_.empty() || waylandDisplay_.empty()) {
      error_ = "sway did not come up: " + readText(scratch_.path() / "sway.log").substr(0, 2000);
      kill();
    }
  }

  ~SwaySession() {
    clients_.killAll();
    kill();
  }
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  pid_t swayPid() const { return swayPid_; }
  const std::string& ipcSocket() const { return ipcSocket_; }
  const std::string& waylandDisplay() const { return waylandDisplay_; }
  std::string runtimeDir() const { return runtime_.string(); }
  const std::filesystem::path& dir() const { return scratch_.path(); }

  // The XWayland display sway gives its clients (it starts the server on a
  // client's first connection); sway itself is asked, by running a command
  // in its own environment.
  std::optional<std::string> x11Display() {
    if (x11Display_) return x11Display_;
    const std::string file = runtime_.string() + "/display";
    if (!command("exec echo \"$DISPLAY\" > " + file)) return std::nullopt;
    pollUntil([&] {
      const std::string text = readText(file);
      return text.find('\n') != std::string::npos;
    });
    std::string text = readText(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) x11Display_ = text;
    return x11Display_;
  }

  // XWayland lets in only connections of its own user; this lets in `user`
  // as well (the test's own, root, to ask X-Resource), as xhost would.
  bool allowX11User(const std::string& user) {
    const std::optional<std::string> display = x11Display();
    if (!display) return false;
    const std::optional<std::string> answer = runUnprivileged([&]() -> std::string {
      xcb_connection_t* c = xcb_connect(display->c_str(), nullptr);
      std::string result = "no connection";
      if (xcb_connection_has_error(c) == 0) {
        const std::string address = std::string("localuser") + '\0' + user;
        xcb_generic_error_t* err = xcb_request_check(
            c, xcb_change_hosts_checked(c, XCB_HOST_MODE_INSERT, XCB_FAMILY_SERVER_INTERPRETED,
                                        static_cast<uint16_t>(address.size()),
                                        reinterpret_cast<const uint8_t*>(address.data())));
        result = err == nullptr ? "ok" : "refused";
        std::free(err);
      }
      xcb_disconnect(c);
      return result;
    });
    return answer == "ok";
  }

  // Starts a client inside the session, as the session's user; its pid, or
  // -1. `withX11` gives it the XWayland display as well.
  pid_t startClient(const std::vector<std::string>& argv, bool withX11 = false) {
    std::vector<std::string> env = baseEnv();
    env.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
    if (withX11) {
      const std::optional<std::string> display = x11Display();
      if (!display) return -1;
      env.push_back("DISPLAY=" + *display);
    }
    return clients_.start(argv, env);
  }

  // One request on a connection of its own; the answer's payload.
  std::optional<std::string> ask(uint32_t type, const std::string& payload = "") const {
    std::optional<lnx::I3CommandConnection> c = lnx::I3CommandConnection::connect(ipcSocket_);
    if (!c) return std::nullopt;
    return c->request(type, payload, std::chrono::milliseconds(5000));
  }

  // Runs a sway command; whether sway took it.
  bool command(const std::string& cmd) const {
    const std::optional<std::string> answer = ask(lnx::i3msg::kRunCommand, cmd);
    return answer && answer->find("\"success\": true") != std::string::npos;
  }

  std::optional<lnx::I3Tree> tree() const {
    const std::optional<std::string> answer = ask(lnx::i3msg::kGetTree);
    if (!answer) return std::nullopt;
    return lnx::parseI3Tree(*answer);
  }

  // The tree's window of a process, once it has one (up to 20 s).
  std::optional<lnx::I3Window> waitForWindow(pid_t pid) const {
    std::optional<lnx::I3Window> found;
    pollUntil([&] {
      const std::optional<lnx::I3Tree> t = tree();
      if (!t) return false;
      for (const lnx::I3Window& w : t->windows) {
        if (w.pid == pid) found = w;
      }
      return found.has_value();
    });
    return found;
  }

  // The focused window as the tree has it.
  std::optional<lnx::I3Window> focusedWindow() const {
    const std::optional<lnx::I3Tree> t = tree();
    if (!t || !t->focused) return std::nullopt;
    return t->windows[*t->focused];
  }

  // Stops sway and its XWayland at once (SIGKILL); the clients stay.
  void kill() {
    if (swayPid_ > 0) {
      ::kill(-swayPid_, SIGKILL);
      reap(swayPid_, SIGKILL);
    }
    swayPid_ = -1;
  }

  static bool alive(pid_t pid) { return testenv::alive(pid); }

 private:
  std::vector<std::string> baseEnv() const {
    return {inheritedPath(), "HOME=" + runtime_.string(), "XDG_RUNTIME_DIR=" + runtime_.string(),
            "LANG=C.UTF-8",
            // nobody's login shell is nologin: a terminal would end at once.
            "SHELL=/bin/sh"};
  }

  void findSockets() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_, ec)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_socket(ec)) continue;
      if (name.starts_with("sway-ipc.")) ipcSocket_ = entry.path().string();
      if (name.starts_with("wayland-")) waylandDisplay_ = name;
    }
  }

  // sway and its clients: as "nobody" when the test runs as root, each in
  // a process group of its own.
  static constexpr SpawnOptions kSessionUser{.ownGroup = true, .asNobody = true};

  ScratchDir scratch_;
  std::filesystem::path runtime_;
  pid_t swayPid_ = -1;
  std::string ipcSocket_;
  std::string waylandDisplay_;
  std::optional<std::string> x11Display_;
  SessionClients clients_{scratch_.path(), kSessionUser};
  std::string error_;
};

}  // namespace ww::testenv
