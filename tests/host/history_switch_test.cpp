// The real program's --no-history: a headless run on the simulated laptop
// makes no history file, where the same run without it makes one, and both
// end with status 0 on SIGTERM.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "history_support.h"

namespace ww {
namespace {

// Whether the process catches SIGTERM yet: its handler is in place once the
// application's loop runs.
bool catchesTerm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (SIGTERM - 1)) & 1U;
    }
  }
  return false;
}

TEST(HistorySwitch, NoHistoryMakesNoFileForTheRun) {
  struct Case {
    std::vector<std::string> args;
    bool file;
  };
  const Case cases[] = {{{"--headless"}, true}, {{"--headless", "--no-history"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    testing::HistoryDir dir;
    const std::string state = "XDG_STATE_HOME=" + dir.path();
    const std::string config = "XDG_CONFIG_HOME=" + dir.path() + "/config";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<std::string> argv = {WW_BINARY};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      std::vector<std::string> envs = {"WATTWARDEN_PLATFORM=sim", state, config, "PATH=/usr/bin:/bin"};
      std::vector<char*> env;
      for (std::string& e : envs) env.push_back(e.data());
      env.push_back(nullptr);
      ::execve(WW_BINARY, args.data(), env.data());
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!catchesTerm(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(catchesTerm(pid)) << "the application did not come up";
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(std::filesystem::exists(dir.file()), c.file);
    if (!c.file) {
      EXPECT_FALSE(std::filesystem::exists(dir.path() + "/wattwarden"));
    }
  }
}

}  // namespace
}  // namespace ww
