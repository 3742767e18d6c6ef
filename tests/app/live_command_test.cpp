// --live: the CPU/GPU/gauge table over 20 seconds of virtual time, and its
// failure on a machine without energy counters.
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "startup/globals.h"
#include "energy/soc_meter.h"
#include "platform/linux/linux_platform.h"
#include "platform/sim/sim_platform.h"
#include "forwarding_platform.h"
#include "linux_test_support.h"

namespace ww {
namespace {

using namespace std::chrono_literals;

// The simulated machine behind a test clock: every wait moves the machine's
// time on, then runs the test's script, so a test can change the gauge and
// the meter between the table's lines.
struct SimHolder {
  explicit SimHolder(sim::Machine m) : sim(std::move(m)) {}
  sim::SimPlatform sim;
};

// (SimHolder comes first so that the machine exists before the forwarding
// platform reads its clock.)
class ScriptedPlatform : private SimHolder, public testing::ForwardingPlatform {
 public:
  explicit ScriptedPlatform(sim::Machine m) : SimHolder(std::move(m)), ForwardingPlatform(sim) {
    testClock().beforeTimeMoves = [this](Duration d) { sim.machine().advance(d); };
    testClock().afterWait = [this](int waits) {
      if (afterWait) afterWait(waits);
    };
  }
  sim::Machine& machine() { return sim.machine(); }
  std::function<void(int waits)> afterWait;  // called with the number of waits so far
};

// 12.5 W of CPU over two CPU channels and 1.25 W of GPU; the gauge has not
// published anything yet.
sim::Machine steadySoc() {
  sim::Machine m;  // no laptop model: the readings are the test's alone
  m.battery = {{"Voltage", Value(12600)}, {"InstantAmperage", Value(-800)}};
  m.channels = {
      {"EACC_CPU", "mJ", 2.5, 0},
      {"PACC0_CPU", "mJ", 10.0, 0},
      {"GPU Energy", "mJ", 1.25, 0},
      {"DRAM", "mJ", 3.0, 0},
  };
  return m;
}

void publish(sim::Machine& m, int64_t seq, int loadMW) {
  m.battery.insert_or_assign("PowerTelemetryData",
                             Value::dict({{"SystemLoad", Value(loadMW)},
                                          {"SystemLoadAccumulatorCount", Value(seq)}}));
}

struct LiveRun {
  int status = -1;
  std::string out;
  std::string err;
};

LiveRun live(Platform& platform) {
  const Globals globals = startUp(platform);
  const std::vector<std::string> args{"wattwarden", "--live"};
  std::ostringstream out, err;
  CommandContext ctx{platform, globals, args, out, err};
  LiveRun r;
  r.status = runLiveTable(ctx);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The meter's line (the simulated machine's counters) and the column header.
const std::string kHeader =
    "energy: IOReport\n"
    "  t     CPU      GPU    gauge(load)  gauge age\n";

struct LiveCase {
  const char* name;
  // What the machine does after the t-th wait (t = 1..20), before the line.
  std::function<void(sim::Machine&, int t)> script;
  std::string table;
};

class LiveTable : public ::testing::TestWithParam<LiveCase> {};

TEST_P(LiveTable, PrintsTheTableInTwentyVirtualSeconds) {
  ScriptedPlatform platform(steadySoc());
  const TimePoint start = platform.machine().now;
  platform.afterWait = [&](int t) { GetParam().script(platform.machine(), t); };
  const LiveRun r = live(platform);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kHeader + GetParam().table);
  EXPECT_EQ(platform.machine().now - start, 20s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveTable,
    ::testing::Values(
        // seq 5, 5, 5, 6: the age restarts on lines 1 and 4; a repeated seq
        // with another load changes nothing.
        LiveCase{"PublicationsRestartTheAge",
                 [](sim::Machine& m, int t) {
                   if (t == 1) publish(m, 5, 12340);
                   if (t == 2 || t == 3) publish(m, 5, 30000);
                   if (t == 4) publish(m, 6, 20060);
                 },
                 "  1s   12.50W    1.25W     12.3W         0s ago\n"
                 "  2s   12.50W    1.25W     12.3W         1s ago\n"
                 "  3s   12.50W    1.25W     12.3W         2s ago\n"
                 "  4s   12.50W    1.25W     20.1W         0s ago\n"
                 "  5s   12.50W    1.25W     20.1W         1s ago\n"
                 "  6s   12.50W    1.25W     20.1W         2s ago\n"
                 "  7s   12.50W    1.25W     20.1W         3s ago\n"
                 "  8s   12.50W    1.25W     20.1W         4s ago\n"
                 "  9s   12.50W    1.25W     20.1W         5s ago\n"
                 " 10s   12.50W    1.25W     20.1W         6s ago\n"
                 " 11s   12.50W    1.25W     20.1W         7s ago\n"
                 " 12s   12.50W    1.25W     20.1W         8s ago\n"
                 " 13s   12.50W    1.25W     20.1W         9s ago\n"
                 " 14s   12.50W    1.25W     20.1W        10s ago\n"
                 " 15s   12.50W    1.25W     20.1W        11s ago\n"
                 " 16s   12.50W    1.25W     20.1W        12s ago\n"
                 " 17s   12.50W    1.25W     20.1W        13s ago\n"
                 " 18s   12.50W    1.25W     20.1W        14s ago\n"
                 " 19s   12.50W    1.25W     20.1W        15s ago\n"
                 " 20s   12.50W    1.25W     20.1W        16s ago\n"},
        // No telemetry at first: 0.0 and an age counted from the start. The
        // meter fails on seconds 7 and 8: no lines, t keeps counting, and a
        // publication made meanwhile is only seen on line 9.
        LiveCase{"GapsAndLateTelemetry",
                 [](sim::Machine& m, int t) {
                   if (t == 3) publish(m, 5, 7500);
                   m.samplesFail = t == 7 || t == 8;
                   if (t == 8) publish(m, 6, 9000);
                 },
                 "  1s   12.50W    1.25W      0.0W         1s ago\n"
                 "  2s   12.50W    1.25W      0.0W         2s ago\n"
                 "  3s   12.50W    1.25W      7.5W         0s ago\n"
                 "  4s   12.50W    1.25W      7.5W         1s ago\n"
                 "  5s   12.50W    1.25W      7.5W         2s ago\n"
                 "  6s   12.50W    1.25W      7.5W         3s ago\n"
                 "  9s   12.50W    1.25W      9.0W         0s ago\n"
                 " 10s   12.50W    1.25W      9.0W         1s ago\n"
                 " 11s   12.50W    1.25W      9.0W         2s ago\n"
                 " 12s   12.50W    1.25W      9.0W         3s ago\n"
                 " 13s   12.50W    1.25W      9.0W         4s ago\n"
                 " 14s   12.50W    1.25W      9.0W         5s ago\n"
                 " 15s   12.50W    1.25W      9.0W         6s ago\n"
                 " 16s   12.50W    1.25W      9.0W         7s ago\n"
                 " 17s   12.50W    1.25W      9.0W         8s ago\n"
                 " 18s   12.50W    1.25W      9.0W         9s ago\n"
                 " 19s   12.50W    1.25W      9.0W        10s ago\n"
                 " 20s   12.50W    1.25W      9.0W        11s ago\n"},
        // A meter whose every sample fails: the meter's line and the header alone.
        LiveCase{"EverySampleFails", [](sim::Machine& m, int) { m.samplesFail = true; }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The priming sample sets the baseline before the first wait, so the first
// line covers exactly the first second.
TEST(LiveTableTiming, FirstLineCoversOneSecond) {
  ScriptedPlatform platform(steadySoc());
  platform.afterWait = [&](int t) {
    // From the second line on the CPU doubles; the first line must not see it.
    if (t == 1) platform.machine().channels[1].watts = 22.5;
  };
  const LiveRun r = live(platform);
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string meter, header, first, second;
  std::getline(lines, meter);
  std::getline(lines, header);
  EXPECT_EQ(meter, "energy: IOReport");
  EXPECT_EQ(header, "  t     CPU      GPU    gauge(load)  gauge age");
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(first, "  1s   12.50W    1.25W      0.0W         1s ago");
  EXPECT_EQ(second, "  2s   25.00W    1.25W      0.0W         2s ago");
}

struct UnavailableCase {
  const char* name;
  void (*configure)(sim::Machine&);
};

class LiveUnavailable : public ::testing::TestWithParam<UnavailableCase> {};

TEST_P(LiveUnavailable, SaysSoWithoutAHeader) {
  sim::Machine m = steadySoc();
  GetParam().configure(m);
  sim::SimPlatform platform(std::move(m));
  const TimePoint start = platform.machine().now;
  const LiveRun r = live(platform);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "IOReport unavailable\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(platform.machine().now, start);  // no waiting either
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveUnavailable,
    ::testing::Values(
        UnavailableCase{"NoLibrary", [](sim::Machine& m) { m.energyLibrary = false; }},
        UnavailableCase{"NoChannels", [](sim::Machine& m) { m.channels.clear(); }},
        UnavailableCase{"SubscriptionFails", [](sim::Machine& m) { m.subscriptionFails = true; }}),
    [](const auto& info) { return std::string(info.param.name); });

// This Linux machine: the energy counters cannot be read, so the command
// names them and fails at once.
TEST(LiveOnLinux, NoMeterAtAllFailsAtOnce) {
  // No readable counters, no APU sensor, and not even /proc/stat to estimate
  // from: an empty /proc and an empty /sys.
  testenv::ScratchDir proc, sys;
  auto platform = lnx::makeLinuxPlatform({proc.path().string(), sys.path().string()});
  ASSERT_EQ(platform->energyMeter().kind, EnergyMeterKind::kNone);
  const auto begun = std::chrono::steady_clock::now();
  const LiveRun r = live(*platform);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "energy counters unavailable\n");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
}

TEST(LiveOnLinux, WithoutCountersTheEstimateIsShownAndMarked) {
  // This machine's own /proc, and a /sys without counters or an APU.
  testenv::ScratchDir sys;
  auto platform = lnx::makeLinuxPlatform({"/proc", sys.path().string()});
  ASSERT_EQ(platform->energyMeter().kind, EnergyMeterKind::kCpuTimeModel);
  testing::ForwardingPlatform virtualTime(*platform);
  const LiveRun r = live(virtualTime);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("energy: estimated from CPU time, 3.0 W per busy CPU (default)\n", 0), 0U)
      << r.out;
  EXPECT_NE(r.out.find("s   ~"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ww
