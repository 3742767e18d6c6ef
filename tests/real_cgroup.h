// What the tests that write a real cgroup hierarchy share: a top directory
// of groups named after this build, the hierarchy with the cpu controller,
// a band's environment that keeps to that top, a busy shell tree, and the
// CPU its processes use, read from /proc.
//
// Other checkouts run the band's tests on this machine at the same time, and
// they release whatever they find under /wattwarden; these groups stay under
// a top of their own.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "linux_test_support.h"
#include "platform/linux/band/band_budget.h"
#include "platform/linux/band/budget_files.h"
#include "platform/linux/band/cgroup_parse.h"
#include "platform/linux/base/proc_parse.h"

namespace ww::lnx::realcg {

namespace fs = std::filesystem;
using testenv::ScratchDir;

// This build's own top directory of groups.
inline const std::string& ourTop() {
  static const std::string top = [] {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(WW_BINARY));
    return "/wattwarden-test-" + std::string(hex, 8);
  }();
  return top;
}

// A cgroup hierarchy with the cpu controller this test may write for real.
struct RealHierarchy {
  std::string name;  // "v1", "v2"
  CgroupMount mount;
};

inline std::optional<RealHierarchy> realHierarchy(bool unified) {
  if (::geteuid() != 0) return std::nullopt;
  if (fs::exists("/run/systemd/system")) return std::nullopt;  // systemd owns the cgroups
  const auto text = readSmallFile("/proc/self/mountinfo");
  if (!text) return std::nullopt;
  for (const auto& m : parseCgroupMounts(*text)) {
    if (m.unified != unified || m.root != "/") continue;
    if (unified) {
      const auto controllers = readSmallFile(m.mountPoint + "/cgroup.controllers");
      if (controllers && listsController(*controllers, "cpu")) return RealHierarchy{"v2", m};
    } else if (std::find(m.controllers.begin(), m.controllers.end(), "cpu") != m.controllers.end() &&
               fs::exists(m.mountPoint + "/cpu.cfs_quota_us")) {
      return RealHierarchy{"v1", m};
    }
  }
  return std::nullopt;
}

inline BudgetEnvironment realEnvironment(const ScratchDir& journal, const CgroupMount& mount) {
  BudgetEnvironment env;
  env.useSystemd = false;
  env.journalDir = journal.path().string();
  env.mounts = std::vector<CgroupMount>{mount};
  env.systemdManagesCgroups = false;
  env.cgroupTop = ourTop();
  return env;
}

inline std::vector<int32_t> childrenOf(int32_t parent) {
  std::vector<int32_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const auto pid = parsePidName(e.path().filename().string());
    if (pid && parentOf("/proc", *pid) == parent) out.push_back(*pid);
  }
  return out;
}

// A shell that forks three busy loops and waits for them, in a process group
// of its own; killed whole at the end.
class BusyTree {
 public:
  BusyTree() {
    shell_ = ::fork();
    if (shell_ == 0) {
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", "for i in 1 2 3; do (while :; do :; done) & done; wait",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(shell_, shell_);
    testenv::waitFor([&] { return childrenOf(shell_).size() == 3; });
    loops_ = childrenOf(shell_);
  }
  BusyTree(const BusyTree&) = delete;
  BusyTree& operator=(const BusyTree&) = delete;
  ~BusyTree() {
    ::kill(-shell_, SIGKILL);
    testenv::reap(shell_, 0);
  }
  // The shell first, then its loops.
  std::vector<int32_t> pids() const {
    std::vector<int32_t> out{shell_};
    out.insert(out.end(), loops_.begin(), loops_.end());
    return out;
  }
  size_t loops() const { return loops_.size(); }
  int32_t shell() const { return shell_; }
  const std::vector<int32_t>& loopPids() const { return loops_; }

 private:
  pid_t shell_ = -1;
  std::vector<int32_t> loops_;
};

inline uint64_t cpuTicks(const std::vector<int32_t>& pids) {
  uint64_t sum = 0;
  for (const int32_t pid : pids) {
    const auto text = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    const auto times = text ? parseProcTimes(*text) : std::nullopt;
    if (times) sum += times->cpuTicks;
  }
  return sum;
}

// The CPUs the processes used together over `window`, from their stat lines.
inline double cpuRate(const std::vector<int32_t>& pids, std::chrono::milliseconds window) {
  const auto t0 = std::chrono::steady_clock::now();
  const uint64_t before = cpuTicks(pids);
  std::this_thread::sleep_for(window);  // a measuring window, not a wait for the program
  const uint64_t after = cpuTicks(pids);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
}

inline std::string groupOfIn(const RealHierarchy& h, int32_t pid) {
  const auto lines = membershipsOf("/proc", pid);
  if (!lines) return "?";
  const auto path = h.mount.unified ? unifiedPathOf(*lines) : v1PathOf(*lines, "cpu");
  return path.value_or("?");
}

}  // namespace ww::lnx::realcg
