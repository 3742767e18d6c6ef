/*
 * Finds processes by their exe links under a proc root, sends SIGTERM through a pidfd to those
 * that match, and polls the same pidfds until they end or a shared deadline passes. The
 * command-line entry picks the program path, runs this on /proc and turns the count still running
 * into an exit status. Processes that cannot be inspected or signalled are skipped and appear in
 * neither count.
 */
#include "platform/linux/procs/instance_ending.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {
namespace {

constexpr std::string_view kDeleted = " (deleted)";

std::optional<std::string> readLink(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  // readlink cuts a long target without an error, so a result that fills the buffer counts as a
  // failure.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<int32_t> pidOf(const char* name) {
  int64_t value = 0;
  if (*name == '\0') return std::nullopt;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + (*c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow on a long name: "2147483648"
    // is refused at its last digit. "0" is refused below.
    if (value > INT32_MAX) return std::nullopt;
  }
  return value > 0 ? std::optional<int32_t>(static_cast<int32_t>(value)) : std::nullopt;
}

std::vector<int32_t> listPids(const std::string& procRoot) {
  std::vector<int32_t> pids;
  DIR* dir = ::opendir(procRoot.c_str());
  if (dir == nullptr) return pids;
  while (const dirent* entry = ::readdir(dir)) {
    if (const auto pid = pidOf(entry->d_name)) pids.push_back(*pid);
  }
  ::closedir(dir);
  return pids;
}

UniqueFd openPidfd(int32_t pid) {
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool sendTerm(int pidfd) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0;
}

}  // namespace

bool isInstanceOf(std::string_view exeLink, std::string_view program) {
  if (program.empty()) return false;
  if (exeLink == program) return true;
  // The exact length keeps out longer names: for "/usr/bin/app" (12 characters) the link must have
  // 22, so "/usr/bin/app2 (deleted)" with 23 fails although it starts and ends right.
  return exeLink.size() == program.size() + kDeleted.size() && exeLink.starts_with(program) &&
         exeLink.ends_with(kDeleted);
}

EndedInstances endInstances(const std::string& procRoot, const std::string& program,
                            std::chrono::milliseconds wait) {
  EndedInstances result;
  std::vector<UniqueFd> waiting;
  const int32_t self = static_cast<int32_t>(::getpid());
  for (const int32_t pid : listPids(procRoot)) {
    // With the default path this process matches too and would send itself SIGTERM.
    if (pid == self) continue;
    const std::string exe = procRoot + "/" + std::to_string(pid) + "/exe";
    // A first look, so that no descriptor is opened for every process.
    const auto before = readLink(exe);
    if (!before || !isInstanceOf(*before, program)) continue;
    // The pidfd names the process that held the pid when it was opened; the
    // look after it is at the process holding it now. When they differ, the
    // first has ended and the signal fails: no other process receives it.
    UniqueFd pidfd = openPidfd(pid);
    if (!pidfd) continue;
    const auto after = readLink(exe);
    if (!after || !isInstanceOf(*after, program)) continue;
    if (!sendTerm(pidfd.get())) continue;
    ++result.signalled;
    waiting.push_back(std::move(pidfd));
  }
  // A pidfd turns readable when its process ends.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::vector<pollfd> fds;
    for (const auto& fd : waiting) fds.push_back({fd.get(), POLLIN, 0});
    if (fds.empty()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left truncates to 0 and ends the wait; a zero `wait` never polls and
    // reports all signalled instances as remaining.
    if (left.count() <= 0) break;
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    // After an interrupted poll no revents are set, so the whole list is kept and the next round
    // uses the time that is left.
    if (n < 0 && errno != EINTR) break;
    std::vector<UniqueFd> still;
    for (size_t i = 0; i < fds.size(); ++i) {
      // `fds` was built from `waiting` in order, so the index names the same process in both.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) still.push_back(std::move(waiting[i]));
    }
    waiting = std::move(still);
  }
  result.remaining = waiting.size();
  return result;
}

int runEndInstances(int argc, char** argv) {
  std::string program;
  if (argc > 2) {
    program = argv[2];
  } else if (auto own = readLink("/proc/self/exe")) {
    // The bare path matches both old and new instances, since isInstanceOf accepts it with or
    // without the suffix.
    if (own->ends_with(kDeleted)) own->resize(own->size() - kDeleted.size());
    program = *own;
  }
  if (program.empty() || program[0] != '/') {
    std::fprintf(stderr, "wattwarden: --end-instances takes the program's absolute path\n");
    return 2;
  }
  const EndedInstances ended = endInstances("/proc", program, std::chrono::seconds(10));
  std::printf("asked %zu instance%s of %s to end; %zu still running\n", ended.signalled,
              ended.signalled == 1 ? "" : "s", program.c_str(), ended.remaining);
  // Finding no instance also gives 0; a bad path gave 2 above.
  return ended.remaining == 0 ? 0 : 1;
}

}  // namespace ww::lnx
