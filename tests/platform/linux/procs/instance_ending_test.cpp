// Ending the installed program's running instances on package removal, with
// real processes: instances whose executable an upgrade replaced are found,
// others that merely share the name are not, and the package's prerm does it
// through the program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "linux_test_support.h"
#include "platform/linux/procs/instance_ending.h"

extern char** environ;

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using testenv::ScratchDir;

TEST(IsInstanceOf, TheProgramAsItIsOrDeletedAndNothingElse) {
  const std::string p = "/usr/bin/wattwarden";
  const std::pair<std::string, bool> cases[] = {
      {"/usr/bin/wattwarden", true},
      {"/usr/bin/wattwarden (deleted)", true},
      {"/usr/bin/wattwarden.dpkg-new", false},
      {"/usr/bin/wattwarden (deleted) (deleted)", false},
      {"/usr/bin/wattwardenx (deleted)", false},
      {"/usr/local/bin/wattwarden", false},
      {"/usr/bin/watt", false},
      {"", false},
  };
  for (const auto& [link, expected] : cases) EXPECT_EQ(isInstanceOf(link, p), expected) << link;
  EXPECT_FALSE(isInstanceOf("", ""));
}

// A process started from `path` with the simulated laptop and no display;
// killed on scope exit if still running.
class Instance {
 public:
  explicit Instance(const std::string& path, std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> store;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
          v.rfind("WATTWARDEN_PLATFORM=", 0) == 0) {
        continue;
      }
      store.push_back(v);
    }
    store.push_back("WATTWARDEN_PLATFORM=sim");
    std::vector<char*> env;
    for (auto& v : store) env.push_back(v.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Instance() {
    if (pid_ > 0 && !status_) testenv::reap(pid_, SIGKILL);
  }
  pid_t pid() const { return pid_; }
  // Whether it has installed its SIGTERM handler (so that a TERM is its
  // orderly end, not the default one).
  bool handlesTerm() const {
    const std::string status = testenv::readText("/proc/" + std::to_string(pid_) + "/status");
    const auto at = status.find("SigCgt:\t");
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    return (mask & (1ULL << (SIGTERM - 1))) != 0;
  }
  std::string exeLink() const {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec).string();
  }
  // Its wait status once it has ended; nothing while it runs.
  std::optional<int> ended() {
    if (status_) return status_;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

int runShell(const std::string& command) {
  const int st = std::system(command.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class EndInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(scratch_.path() / "bin");
    fs::create_directories(scratch_.path() / "elsewhere");
    fs::copy_file(WW_BINARY, program_);
    // The same name in another directory: a different program.
    fs::copy_file(testenv::findProgram("sleep").value(), scratch_.path() / "elsewhere" / "wattwarden");
  }
  // The package's upgrade: a new file renamed over the one that runs.
  void upgrade() {
    const fs::path fresh = scratch_.path() / "bin" / "wattwarden.dpkg-new";
    fs::copy_file(WW_BINARY, fresh);
    fs::rename(fresh, program_);
  }
  // The package's prerm, with the program at our scratch path.
  int prerm(const std::string& action) {
    const fs::path root = fs::path(WW_FIXTURES).parent_path().parent_path();
    const fs::path script = scratch_.path() / "prerm";
    const std::string sed = "sed 's|^program=.*|program=" + program_.string() + "|' '" +
                            (root / "packaging" / "debian" / "prerm").string() + "' > '" +
                            script.string() + "'";
    if (runShell(sed) != 0) return -1;
    return runShell("sh '" + script.string() + "' " + action + " >/dev/null 2>&1");
  }

  ScratchDir scratch_;
  const fs::path program_ = scratch_.path() / "bin" / "wattwarden";
};

// After an upgrade both running instances show a deleted executable; removal
// ends each in order (status 0, the orderly end), and leaves alone a process
// of the same name from elsewhere. An upgrade's own prerm ends nothing.
TEST_F(EndInstances, RemovalEndsInstancesAnUpgradeLeftRunning) {
  Instance first(program_.string(), {"--eco"});
  Instance second(program_.string(), {});
  Instance decoy((scratch_.path() / "elsewhere" / "wattwarden").string(), {"600"});
  ASSERT_GT(first.pid(), 0);
  ASSERT_GT(second.pid(), 0);
  ASSERT_GT(decoy.pid(), 0);
  ASSERT_TRUE(testenv::waitFor([&] { return first.handlesTerm() && second.handlesTerm(); }));
  upgrade();
  EXPECT_EQ(first.exeLink(), program_.string() + " (deleted)");
  EXPECT_EQ(second.exeLink(), program_.string() + " (deleted)");

  EXPECT_EQ(prerm("upgrade"), 0);
  EXPECT_FALSE(first.ended());
  EXPECT_FALSE(second.ended());

  EXPECT_EQ(prerm("remove"), 0);
  // The program waited for them: they have ended by the time it returns.
  for (Instance* i : {&first, &second}) {
    ASSERT_TRUE(testenv::waitFor([&] { return i->ended().has_value(); },
                                 std::chrono::milliseconds(2000)));
    EXPECT_TRUE(WIFEXITED(*i->ended())) << *i->ended();
    EXPECT_EQ(WEXITSTATUS(*i->ended()), 0);
  }
  EXPECT_FALSE(decoy.ended());
}

// The option itself: what it did, and status 1 when an instance outlives
// the wait (one that ignores SIGTERM: a stopped process does not end).
TEST_F(EndInstances, TheOptionReportsAndFailsWhenAnInstanceStays) {
  Instance stuck(program_.string(), {});
  ASSERT_GT(stuck.pid(), 0);
  ASSERT_TRUE(testenv::waitFor([&] { return stuck.handlesTerm(); }));
  ASSERT_EQ(::kill(stuck.pid(), SIGSTOP), 0);
  const EndedInstances ended =
      endInstances("/proc", program_.string(), std::chrono::milliseconds(200));
  EXPECT_EQ(ended.signalled, 1U);
  EXPECT_EQ(ended.remaining, 1U);
  EXPECT_FALSE(stuck.ended());
  ASSERT_EQ(::kill(stuck.pid(), SIGCONT), 0);  // the TERM it holds now ends it
  ASSERT_TRUE(testenv::waitFor([&] { return stuck.ended().has_value(); }));
  EXPECT_TRUE(WIFEXITED(*stuck.ended()));

  // Nothing left to end: it says so, status 0.
  const int status = runShell("'" + program_.string() + "' --end-instances '" +
                              program_.string() + "' > '" + (scratch_.path() / "out").string() + "'");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testenv::readText(scratch_.path() / "out"),
            "asked 0 instances of " + program_.string() + " to end; 0 still running\n");
}

}  // namespace
}  // namespace ww::lnx
