// What the test desktops (sway, KWin, GNOME Shell) share: starting a program
// in the session with its own environment and log, ending a compositor
// together with its process group (XWayland with it), and the test's own
// connection to the session's private bus.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "linux_test_support.h"

namespace ww::testenv {

// "PATH=..." as the test has it, for a session's environment.
inline std::string inheritedPath() {
  const char* path = std::getenv("PATH");
  return std::string("PATH=") + (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
}

struct SpawnOptions {
  bool ownGroup = false;  // leads a process group of its own, killed whole
  bool asNobody = false;  // as root, runs as uid/gid 65534 (see dropRootToNobody)
};

// Starts `argv` (looked up on the PATH of `env`) with exactly `env`, stdin
// from /dev/null and stdout and stderr appended to `log`; it is killed
// should the test die. Its pid, or -1.
inline pid_t spawnInSession(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, const std::string& log,
                            SpawnOptions options) {
  std::vector<std::string> a = argv, e = env;
  std::vector<char*> av, ev;
  for (std::string& s : a) av.push_back(s.data());
  av.push_back(nullptr);
  for (std::string& s : e) ev.push_back(s.data());
  ev.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid > 0) {
    if (options.ownGroup) ::setpgid(pid, pid);  // whichever of parent and child comes first
    return pid;
  }
  if (options.ownGroup) ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The log is opened while still root: the scratch directory is root's.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out >= 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
  }
  if (in >= 0) ::dup2(in, STDIN_FILENO);
  if (options.asNobody && !dropRootToNobody()) ::_exit(126);
  ::execvpe(av[0], av.data(), ev.data());
  ::_exit(127);
}

// Sends `sig` to the process group `leader` leads and waits for the leader.
inline void killGroup(pid_t leader, int sig) {
  if (leader <= 0) return;
  ::kill(-leader, sig);
  reap(leader, 0);
}

// Ends a compositor that leads its process group: SIGTERM, SIGKILL should it
// not end within 5 s, and SIGKILL to what is left of the group (XWayland,
// should it linger).
inline void endGroup(pid_t leader) {
  if (leader <= 0) return;
  ::kill(-leader, SIGTERM);
  if (!waitFor([&] { return !alive(leader); }, std::chrono::milliseconds(5000))) {
    ::kill(-leader, SIGKILL);
  }
  reap(leader, 0);
  ::kill(-leader, SIGKILL);
}

// The clients a test session started, each with its output in
// client-N.log in the session's directory; they are killed (SIGKILL, with
// their process group when they lead one) and reaped by killAll() and at the
// latest with this object.
class SessionClients {
 public:
  SessionClients(std::filesystem::path dir, SpawnOptions options)
      : dir_(std::move(dir)), options_(options) {}
  SessionClients(const SessionClients&) = delete;
  SessionClients& operator=(const SessionClients&) = delete;
  ~SessionClients() { killAll(); }

  // Its pid, or -1.
  pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const std::string log = (dir_ / ("client-" + std::to_string(pids_.size()) + ".log")).string();
    const pid_t pid = spawnInSession(argv, env, log, options_);
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }

  // Kills one client started here and waits for it.
  void kill(pid_t pid) {
    const auto it = std::find(pids_.begin(), pids_.end(), pid);
    if (it == pids_.end()) return;
    pids_.erase(it);
    end(pid);
  }

  void killAll() {
    for (pid_t p : pids_) end(p);
    pids_.clear();
  }

 private:
  void end(pid_t pid) const {
    if (options_.ownGroup) ::kill(-pid, SIGKILL);
    reap(pid, SIGKILL);
  }

  std::filesystem::path dir_;
  SpawnOptions options_;
  std::vector<pid_t> pids_;
};

struct BusClose {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using BusConnection = std::unique_ptr<sd_bus, BusClose>;

// The test's own client connection to the bus at `address`; null when it
// could not connect.
inline BusConnection connectToBus(const std::string& address) {
  sd_bus* b = nullptr;
  if (sd_bus_new(&b) < 0) return nullptr;
  BusConnection bus(b);
  if (sd_bus_set_address(b, address.c_str()) < 0 || sd_bus_set_bus_client(b, 1) < 0 ||
      sd_bus_start(b) < 0) {
    return nullptr;
  }
  return bus;
}

}  // namespace ww::testenv
