// The guard that restores after an abrupt end: a real forked application
// process that either ends with _exit() (as a toolkit does when its display
// connection breaks) or destroys its guard the normal way.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "host/exit_guard.h"
#include "linux_test_support.h"

namespace ww::host {
namespace {

namespace fs = std::filesystem;

// Polls a condition every 10 ms for up to 20 s (the machine is shared).
template <typename Condition>
bool within(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs a stand-in application that starts a guard (running `program`),
// tells its pid through a pipe and ends abruptly or normally.
pid_t runApplication(const fs::path& program, bool abrupt) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t app = ::fork();
  if (app == 0) {
    ::close(fds[0]);
    std::optional<ExitGuard> guard = ExitGuard::start(program.string());
    const pid_t guardPid = guard ? guard->pid() : -1;
    if (::write(fds[1], &guardPid, sizeof guardPid) != sizeof guardPid) ::_exit(3);
    if (abrupt) ::_exit(1);
    guard.reset();
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t guardPid = -1;
  if (::read(fds[0], &guardPid, sizeof guardPid) != sizeof guardPid) guardPid = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(app, &status, 0);
  return guardPid;
}

// Ended: no longer there, or a zombie its new parent has not reaped yet.
bool gone(pid_t pid) {
  const std::string stat = testenv::readText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

TEST(ExitGuard, RunsTheRestoreOnlyAfterAnAbruptEnd) {
  testenv::ScratchDir dir;
  const fs::path marker = dir.path() / "restored";
  const fs::path program = dir.path() / "restore";
  testenv::writeText(program, "#!/bin/sh\necho \"$*\" > '" + marker.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);

  for (const bool abrupt : {true, false}) {
    SCOPED_TRACE(abrupt ? "ended with _exit" : "ended normally");
    fs::remove(marker);
    const pid_t guard = runApplication(program, abrupt);
    ASSERT_GT(guard, 0);
    ASSERT_TRUE(within([&] { return gone(guard); })) << "the guard outlived the application";
    if (abrupt) {
      ASSERT_TRUE(within([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
      EXPECT_EQ(testenv::readText(marker), "--restore-all\n");
    } else {
      EXPECT_FALSE(fs::exists(marker));
    }
  }
}

}  // namespace
}  // namespace ww::host
