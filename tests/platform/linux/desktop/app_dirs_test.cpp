// An application's own directory: the directory of its executable unless
// many programs share it, and which paths lie inside a running one's.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux_test_support.h"
#include "platform/clock.h"
#include "platform/linux/desktop/app_dirs.h"
#include "platform/linux/base/unique_fd.h"
#include "platform/linux/desktop/x11_workspace.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using testenv::ScratchDir;

// An executable path and the directory expected for it; nullopt means that the directory isn't the
// application's own.
struct DirCase {
  std::string exe;
  std::optional<std::string> dir;
};

TEST(LinuxAppDirs, DirectoryOfTheExecutableUnlessShared) {
  // Directory names count as a whole: "/usr/bin" is shared, while "/opt/bin2" and "/opt/binary"
  // belong to their program. A library directory such as "/usr/lib/x86_64-linux-gnu" is shared,
  // yet "xfce4/panel" below it is not. The suffix " (deleted)", which Linux adds to the link of a
  // removed executable, is dropped before the directory is judged.
  const std::vector<DirCase> cases = {
      {"/usr/lib/firefox/firefox", "/usr/lib/firefox"},
      {"/opt/google/chrome/chrome", "/opt/google/chrome"},
      {"/usr/lib/libreoffice/program/soffice.bin", "/usr/lib/libreoffice/program"},
      {"/home/u/.local/share/Steam/ubuntu12_32/steam", "/home/u/.local/share/Steam/ubuntu12_32"},
      {"/usr/lib/x86_64-linux-gnu/xfce4/panel/wrapper", "/usr/lib/x86_64-linux-gnu/xfce4/panel"},
      {"/usr/libx/tool", "/usr/libx"},
      {"/opt/bin2/tool", "/opt/bin2"},
      {"/opt/binary/tool", "/opt/binary"},
      {"/usr/bin/xterm", std::nullopt},
      {"/bin/sh", std::nullopt},
      {"/usr/local/bin/tool", std::nullopt},
      {"/home/u/.local/bin/tool", std::nullopt},
      {"/usr/sbin/tool", std::nullopt},
      {"/usr/games/solitaire", std::nullopt},
      {"/usr/libexec/gvfsd", std::nullopt},
      {"/usr/lib/jvm/java-17/bin/java", std::nullopt},
      {"/usr/lib/x86_64-linux-gnu/libexec/helper", std::nullopt},
      {"/usr/lib/tool", std::nullopt},
      {"/usr/lib64/tool", std::nullopt},
      {"/lib/tool", std::nullopt},
      // Loose in a tree of many programs' directories, or in a home.
      {"/opt/tool", std::nullopt},
      {"/usr/tool", std::nullopt},
      {"/usr/local/tool", std::nullopt},
      {"/tmp/a.out", std::nullopt},
      {"/var/tmp/a.out", std::nullopt},
      {"/home/u/a.out", std::nullopt},
      {"/root/a.out", std::nullopt},
      {"/home/u/projects/game/game", "/home/u/projects/game"},
      {"/lib64/ld-linux-x86-64.so.2", std::nullopt},
      {"/usr/local/lib/tool", std::nullopt},
      {"/usr/lib/x86_64-linux-gnu/tool", std::nullopt},
      {"/usr/lib/aarch64-linux-gnu/tool", std::nullopt},
      {"/usr/lib/arm-linux-gnueabihf/tool", std::nullopt},
      {"/lib/x86_64-linux-gnu/tool", std::nullopt},
      {"/init", std::nullopt},
      {"/usr/lib/firefox/firefox (deleted)", "/usr/lib/firefox"},
      {"/usr/bin/xterm (deleted)", std::nullopt},
      {"relative/tool", std::nullopt},
      {"tool", std::nullopt},
      {"", std::nullopt},
      {" (deleted)", std::nullopt},
  };
  for (const DirCase& c : cases) {
    // Names the path in a failure, since the cases carry no label.
    SCOPED_TRACE(c.exe);
    EXPECT_EQ(appDirForExecutable(c.exe), c.dir);
  }
}

struct ProcCase {
  const char* what;
  int32_t pid;
  std::optional<std::string> dir;
};

TEST(LinuxAppDirs, ReadsTheExecutableLinkOfAProcess) {
  // A scratch directory plays the part of /proc, so pids and links can be chosen freely.
  ScratchDir proc;
  // Makes the directory of a process with its exe link. The targets need not exist, because only
  // the text of the link matters.
  const auto link = [&](const std::string& pid, const std::string& target) {
    fs::create_directories(proc.path() / pid);
    fs::create_symlink(target, proc.path() / pid / "exe");
  };
  link("100", "/usr/lib/firefox/firefox");
  link("101", "/opt/app/app (deleted)");
  link("102", "/usr/bin/xterm");
  fs::create_directories(proc.path() / "103");  // no exe (a kernel thread, or no permission)
  fs::create_directories(proc.path() / "104");
  std::ofstream(proc.path() / "104" / "exe") << "not a link\n";
  link("105", "relative/app");
  // The lookup takes a descriptor of the proc directory, not a path, so the same function serves
  // this directory and the real /proc.
  const UniqueFd procFd(::open(proc.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(procFd.valid());

  // Each way of failing gives nullopt, not an error. For pid -100 the directory "100" does exist,
  // so a parser of the pid that lost the sign would be caught.
  const std::vector<ProcCase> cases = {
      {"application", 100, "/usr/lib/firefox"},
      {"deleted executable", 101, "/opt/app"},
      {"shared directory", 102, std::nullopt},
      {"no link", 103, std::nullopt},
      {"not a link", 104, std::nullopt},
      {"relative target", 105, std::nullopt},
      {"no such process", 106, std::nullopt},
      {"pid 0", 0, std::nullopt},
      {"negative pid", -100, std::nullopt},
  };
  for (const ProcCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(appDirOfProcess(procFd.get(), c.pid), c.dir);
  }
  // Pid 100 was found above, so here the invalid descriptor alone makes the difference.
  EXPECT_EQ(appDirOfProcess(-1, 100), std::nullopt);
}

TEST(LinuxAppDirs, ThisTestProgramIsAnApplicationInItsBuildDirectory) {
  const UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(procFd.valid());
  // The expected directory comes from the same link, read by the standard library. This holds only
  // while the test is built in a directory that isn't a shared one: in a directory named "bin" the
  // function would give nullopt.
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(appDirOfProcess(procFd.get(), static_cast<int32_t>(::getpid())),
            exe.parent_path().string());
}

// Satisfies the workspace's need for a clock without real time: now never moves and sleeping
// returns at once.
class StillClock : public Clock {
 public:
  TimePoint now() const override { return TimePoint{}; }
  void sleepFor(Duration) override {}
};

struct InsideCase {
  std::string path;
  bool inside;
};

TEST(LinuxAppDirs, AppExecutableLiesInsideARunningApplicationsDirectory) {
  // Two applications with a directory of their own, then one without and one with an empty string,
  // which as a bare prefix would match every path.
  std::vector<RunningApp> running(4);
  running[0].pid = 10;
  running[0].appDir = "/usr/lib/firefox";
  running[1].pid = 11;
  running[1].appDir = "/opt/google/chrome";
  running[2].pid = 12;  // in a shared directory: none
  running[3].pid = 13;
  running[3].appDir = "";  // never produced here, and must not claim everything
  // A path is inside only if the directory is followed by a slash and something more.
  // "/usr/lib/firefox-esr/firefox-esr" starts with the text "/usr/lib/firefox" but goes on with
  // "-", so it is outside, and so is the directory itself.
  const std::vector<InsideCase> cases = {
      {"/usr/lib/firefox/firefox", true},
      {"/usr/lib/firefox/gmp/plugin-container", true},
      {"/opt/google/chrome/chrome_crashpad_handler", true},
      {"/usr/lib/firefox-esr/firefox-esr", false},
      {"/usr/lib/firefox", false},
      {"/opt/google/chromium/chrome", false},
      {"/usr/bin/xterm", false},
      {"/usr/lib/firefo", false},
      {"relative/usr/lib/firefox/firefox", false},
      {"", false},
  };
  // Declared before the workspace that is given it, so it is destroyed after it.
  StillClock clock;
  X11Workspace workspace(clock, std::string(), "/proc", {}, "");
  for (const InsideCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(workspace.isAppExecutable(c.path, running), c.inside);
  }
  // The same path was inside above; with no running applications it isn't, so the answer depends
  // on the list passed in and not on the path alone.
  EXPECT_FALSE(workspace.isAppExecutable("/usr/lib/firefox/firefox", {}));
}

}  // namespace
}  // namespace ww::lnx
