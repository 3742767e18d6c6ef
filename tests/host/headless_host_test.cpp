#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <thread>

#include "app/warden.h"
#include "host/headless_host.h"
#include "platform/sim/sim_platform.h"
#include "sim_app.h"

namespace ww::host {
namespace {

using std::chrono::milliseconds;

// Waits by moving the simulated clock to the deadline; each wait can first
// run a scripted step (sending a signal, for instance) at that moment.
struct VirtualWait {
  Clock& clock;
  std::function<void(TimePoint)> atEachWait;
  HeadlessHost::Wait fn() {
    return [this](TimePoint deadline, std::span<const int>) {
      if (atEachWait) atEachWait(clock.now());
      if (deadline != TimePoint::max() && deadline > clock.now()) {
        clock.sleepFor(deadline - clock.now());
      }
      return ~0U;  // look at every descriptor
    };
  }
};

TEST(HeadlessLoop, TimersFireAtTheirIntervalsInCreationOrderAndOnceAfterAStall) {
  sim::SimPlatform platform(sim::defaultMachine());
  Clock& clock = platform.clock();
  const TimePoint start = clock.now();
  VirtualWait wait{clock, {}};
  HeadlessHost host(clock, wait.fn());
  std::vector<std::pair<char, double>> fired;
  bool stalled = false;
  wait.atEachWait = [&](TimePoint now) {
    if (now - start >= std::chrono::seconds(10)) host.terminate();
    // One wait that oversleeps by 5 s, as after a suspend.
    if (!stalled && now - start >= std::chrono::seconds(3)) {
      stalled = true;
      clock.sleepFor(std::chrono::seconds(5));
    }
  };
  std::string error;
  const auto status = host.runWith(
      [&] {
        host.addRepeatingTimer(milliseconds(1000), [&] { fired.push_back({'T', seconds(clock.now() - start)}); });
        host.addRepeatingTimer(milliseconds(100), [&] { fired.push_back({'f', seconds(clock.now() - start)}); });
        host.addRepeatingTimer(milliseconds(1000), [&] { fired.push_back({'P', seconds(clock.now() - start)}); });
      },
      [] {}, error);
  ASSERT_EQ(status, 0) << error;
  int slow = 0, fast = 0;
  for (auto& [kind, at] : fired) (kind == 'f' ? fast : slow) += 1;
  // 10 s minus the 5 s stall, in which each timer fires once, not per interval.
  EXPECT_EQ(slow, 2 * (3 + 1 + 2));
  EXPECT_NEAR(fast, 30 + 1 + 20, 1);
  // At 1 s the three fire in creation order.
  std::vector<char> atOne;
  for (auto& [kind, at] : fired) {
    if (std::abs(at - 1.0) < 1e-9) atOne.push_back(kind);
  }
  EXPECT_EQ(atOne, (std::vector<char>{'T', 'f', 'P'}));
}

TEST(HeadlessLoop, WorkPostedFromAnotherThreadWakesTheLoop) {
  sim::SimPlatform platform(sim::defaultMachine());
  HeadlessHost host(platform.clock());  // the real poll: no timer, so it waits for the wake-up
  std::thread poster;
  bool ranOnMain = false;
  const auto mainThread = std::this_thread::get_id();
  std::string error;
  const auto status = host.runWith(
      [&] {
        poster = std::thread([&] {
          host.runOnMain([&] {
            ranOnMain = std::this_thread::get_id() == mainThread;
            host.terminate();
          });
        });
      },
      [] {}, error);
  poster.join();
  ASSERT_EQ(status, 0) << error;
  EXPECT_TRUE(ranOnMain);
}

using App = ww::testing::SimApp;

TEST(HeadlessApp, EachTerminationSignalRestoresEveryProcessAndEndsWithStatusZero) {
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signo);
    App a;
    Clock& clock = a.platform.clock();
    const TimePoint start = clock.now();
    VirtualWait wait{clock, {}};
    HeadlessHost host(clock, wait.fn());
    int throttledBeforeSignal = 0;
    wait.atEachWait = [&](TimePoint now) {
      if (now - start >= std::chrono::seconds(3) && throttledBeforeSignal == 0) {
        throttledBeforeSignal = a.inBackground();
        ::raise(signo);  // arrives through the pipe on the next turn of the loop
      }
    };
    std::string error;
    const auto status = host.run(a.w, {"wattwarden", "--eco"}, error);
    ASSERT_EQ(status, 0) << error;
    EXPECT_GT(throttledBeforeSignal, 0);
    EXPECT_EQ(a.inBackground(), 0);
    EXPECT_TRUE(a.w.throttled.empty());
    EXPECT_FALSE(host.menu().empty());
    EXPECT_FALSE(a.w.status->hasButton);
  }
}

TEST(HeadlessApp, QuitFromTheMenuModelEndsTheLoop) {
  App a;
  Clock& clock = a.platform.clock();
  VirtualWait wait{clock, {}};
  HeadlessHost host(clock, wait.fn());
  int waits = 0;
  wait.atEachWait = [&](TimePoint) {
    if (++waits == 25) a.w.quit();
  };
  std::string error;
  ASSERT_EQ(host.run(a.w, {"wattwarden", "--eco"}, error), 0) << error;
  EXPECT_EQ(a.inBackground(), 0);
}

TEST(HeadlessApp, ADesktopSessionThatEndsRestoresEveryProcessAndEndsTheLoop) {
  App a;
  Clock& clock = a.platform.clock();
  const TimePoint start = clock.now();
  VirtualWait wait{clock, {}};
  HeadlessHost host(clock, wait.fn());
  int throttledBeforeTheEnd = 0;
  wait.atEachWait = [&](TimePoint now) {
    if (now - start >= std::chrono::seconds(3) && throttledBeforeTheEnd == 0) {
      throttledBeforeTheEnd = a.inBackground();
      a.platform.machine().sessionEnded = true;
    }
  };
  std::string error;
  ASSERT_EQ(host.run(a.w, {"wattwarden", "--eco"}, error), 0) << error;
  EXPECT_GT(throttledBeforeTheEnd, 0);
  EXPECT_EQ(a.inBackground(), 0);
  // At most one tick of the governor after the end.
  EXPECT_LE(clock.now() - start, std::chrono::seconds(5));
  const auto& log = a.platform.machine().logLines;
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "wattwarden: the desktop session ended; restoring and quitting"),
            1);
}

TEST(HeadlessApp, TheWindowSystemsNoticeIsLoggedOnceAndShownWhileItLasts) {
  App a;
  Clock& clock = a.platform.clock();
  const TimePoint start = clock.now();
  const std::string notice = "the desktop extension is not enabled";
  a.platform.machine().workspaceNotice = notice;
  VirtualWait wait{clock, {}};
  HeadlessHost host(clock, wait.fn());
  bool shownAtFirst = false;
  bool goneAfter = false;
  wait.atEachWait = [&](TimePoint now) {
    const Duration t = now - start;
    if (t >= std::chrono::seconds(4) && !shownAtFirst) {
      shownAtFirst = a.w.listItem.title == "The desktop extension is not enabled";
      a.platform.machine().workspaceNotice.reset();  // the user enabled it
    }
    if (t >= std::chrono::seconds(6) && !goneAfter) {
      goneAfter = a.w.listItem.title.find("extension") == std::string::npos;
      a.w.quit();
    }
  };
  std::string error;
  ASSERT_EQ(host.run(a.w, {"wattwarden", "--eco"}, error), 0) << error;
  EXPECT_TRUE(shownAtFirst);
  EXPECT_TRUE(goneAfter);
  const auto& log = a.platform.machine().logLines;
  EXPECT_EQ(std::count(log.begin(), log.end(), "wattwarden: " + notice), 1);
}

}  // namespace
}  // namespace ww::host
