// The power report of the real Linux platform, read from recorded sysfs trees.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_context.h"
#include "app/commands.h"
#include "startup/globals.h"
#include "platform/linux/linux_platform.h"

namespace ww {
namespace {

namespace fs = std::filesystem;

// Keeps the settings suite that start-up opens away from the user's own.
class ScopedConfigHome {
 public:
  ScopedConfigHome() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    dir_ = fs::path(testing::TempDir()) / ("ww-report-config-" + std::to_string(getpid()));
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  ~ScopedConfigHome() {
    if (saved_) {
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
  std::optional<std::string> saved_;
};

std::string report(const std::string& fixture, int& status) {
  ScopedConfigHome config;
  auto platform = lnx::makeLinuxPlatform(
      lnx::LinuxRoots{.proc = "/proc", .sys = std::string(WW_FIXTURES) + "/sysfs/" + fixture});
  const Globals globals = startUp(*platform);
  const std::vector<std::string> args = {"wattwarden", "--power"};
  std::ostringstream out;
  std::ostringstream err;
  CommandContext ctx{*platform, globals, args, out, err};
  status = runPowerReport(ctx);
  EXPECT_EQ(err.str(), "");
  return out.str();
}

TEST(LinuxPowerReport, WholeReportFromEachRecordedMachine) {
  struct Case {
    const char* fixture;
    const char* expected;
  };
  const Case cases[] = {
      // 12.6 V × 1.5 A out of the battery; 4000 mAh lasts 160 minutes at
      // 1500 mA, which is also the system's estimate; the platform profile
      // is low-power.
      {"discharging",
       "battery 80%  18.90 W  [Low Power Mode ON]\n"
       "  Linux estimate : 2h 40m\n"
       "  at current draw: 2h 40m\n"
       "  system load    : 18.9 W  (adapter - battery)\n"
       "  battery flow   : -18.9 W  (discharging)\n"
       "  energy         : estimated from CPU time, 3.0 W per busy CPU (default)\n"
       "  raw: 4000 mAh @ 1500 mA\n"},
      // 12.75 V × 2 A into the battery; (4970 - 2500) mAh at 2 A is 74
      // minutes. The mains adapter states no rating, so there is no charger
      // line, and it measures no input, so there is no load.
      {"charging",
       "battery 50%  charging\n"
       "  state          : charging\n"
       "  full in        : 1h 14m\n"
       "  system load    : not measured (the charger's input is not reported)\n"
       "  battery flow   : +25.5 W  (charging)\n"
       "  energy         : estimated from CPU time, 3.0 W per busy CPU (default)\n"
       "  raw: 2500 mAh @ 2000 mA\n"},
      // On a 20 V × 1.5 A USB-PD source, and the battery still drains.
      {"weak_charger",
       "battery 80%  10.08 W\n"
       "  state          : AC attached, not charging\n"
       "  charger        : 30W USB-C PD\n"
       "  system load    : not measured (the charger's input is not reported)\n"
       "  battery flow   : -10.1 W  (discharging)\n"
       "  energy         : estimated from CPU time, 3.0 W per busy CPU (default)\n"
       "  raw: 3976 mAh @ 800 mA\n"},
      // Held at charge_control_end_threshold (80 %).
      {"charge_hold",
       "battery 80%  0.00 W\n"
       "  state          : AC attached, not charging\n"
       "  hold reason    : 0x00000001 (Linux charge limit / charge threshold)\n"
       "  system load    : not measured (the charger's input is not reported)\n"
       "  battery flow   : +0.0 W  (discharging)\n"
       "  energy         : estimated from CPU time, 3.0 W per busy CPU (default)\n"
       "  raw: 3513 mAh @ 0 mA\n"},
      // Mains power and a mouse's battery only.
      {"no_battery", "battery unavailable\n"},
      // A voltage that is not a number leaves no snapshot.
      {"hostile_text", "battery unavailable\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    int status = -1;
    EXPECT_EQ(report(c.fixture, status), c.expected);
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace ww
