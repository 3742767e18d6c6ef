// The fast timer sleeps while the fast tick has nothing to do: the
// application on the headless host over the simulated laptop, in virtual
// time.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/perform_action.h"
#include "app/warden.h"
#include "governor/fast_tick_need.h"
#include "host/headless_host.h"
#include "platform/sim/sim_platform.h"
#include "sim_app.h"

namespace ww {
namespace {

using std::chrono::milliseconds;
using Seconds = std::chrono::seconds;

TEST(FastTickNeed, OnlyAMeterMatchChargerOrADutySetInTheBandNeedTheTick) {
  struct Case {
    FastTickInputs in;
    bool needed;
  };
  const Case cases[] = {
      {{.energyMeter = false, .matchCharger = false, .dutyDemoted = false}, false},
      {{.energyMeter = true, .matchCharger = false, .dutyDemoted = false}, true},
      {{.energyMeter = false, .matchCharger = true, .dutyDemoted = false}, true},
      {{.energyMeter = false, .matchCharger = false, .dutyDemoted = true}, true},
      {{.energyMeter = true, .matchCharger = true, .dutyDemoted = false}, true},
      {{.energyMeter = false, .matchCharger = true, .dutyDemoted = true}, true},
      {{.energyMeter = true, .matchCharger = false, .dutyDemoted = true}, true},
      {{.energyMeter = true, .matchCharger = true, .dutyDemoted = true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "meter " << c.in.energyMeter << ", match "
                                    << c.in.matchCharger << ", demoted " << c.in.dutyDemoted);
    EXPECT_EQ(fastTickNeeded(c.in), c.needed);
  }
}

// The headless host whose timers note when they fire, in virtual time. Each
// wait of the loop runs the script (which may look around or end the run),
// then moves the clock to the loop's deadline, or, when a user action comes
// first, to that action, which it posts to the main thread the way an event
// arrives. Each wait is one wake-up of the loop.
class TimedHost : public host::HeadlessHost {
 public:
  explicit TimedHost(Clock& clock)
      : HeadlessHost(clock, [this](TimePoint deadline, std::span<const int>) {
          return wait(deadline);
        }),
        clock_(clock),
        start_(clock.now()) {}

  int addRepeatingTimer(Duration interval, std::function<void()> tick) override {
    const int handle = HeadlessHost::addRepeatingTimer(
        interval, [this, n = added_, tick = std::move(tick)] {
          fired[n].push_back(clock_.now());
          tick();
        });
    ++added_;
    return handle;
  }

  // A user action arriving at `when` after the start.
  void at(Duration when, std::function<void()> action) {
    actions_.emplace(when, std::move(action));
  }

  Duration elapsed() const { return clock_.now() - start_; }
  // Firings of the timer at or after `from` (time since the start).
  std::vector<Duration> firedSince(int handle, Duration from) const {
    std::vector<Duration> out;
    if (const auto it = fired.find(handle); it != fired.end()) {
      for (const TimePoint at : it->second) {
        if (at - start_ >= from) out.push_back(at - start_);
      }
    }
    return out;
  }

  std::function<void(Duration elapsed)> script;
  std::map<int, std::vector<TimePoint>> fired;
  int wakeUps = 0;

 private:
  unsigned wait(TimePoint deadline) {
    if (script) script(elapsed());
    ++wakeUps;
    // An action due no later than the deadline is handled first.
    if (!actions_.empty() && start_ + actions_.begin()->first <= deadline) {
      const TimePoint when = start_ + actions_.begin()->first;
      if (when > clock_.now()) clock_.sleepFor(when - clock_.now());
      runOnMain(std::move(actions_.begin()->second));
      actions_.erase(actions_.begin());
      return ~0U;
    }
    if (deadline != TimePoint::max() && deadline > clock_.now()) {
      clock_.sleepFor(deadline - clock_.now());
    }
    return ~0U;  // look at every descriptor
  }

  Clock& clock_;
  TimePoint start_;
  int added_ = 0;
  std::multimap<Duration, std::function<void()>> actions_;
};

// A laptop whose SoC reports no energy: nothing for the fast tick to sample.
sim::Machine withoutEnergyMeter() {
  sim::Machine m = sim::defaultMachine();
  m.energyLibrary = false;
  return m;
}

// The same on a 5 W charger: against the load Match Charger assumes before
// it has measured one, the duty cycle moves processes into the band at once.
sim::Machine smallChargerWithoutEnergyMeter() {
  sim::Machine m = withoutEnergyMeter();
  m.adapter = Value::dict({{"Watts", Value(5)}, {"Description", Value("phone charger")}});
  return m;
}

// Runs the action of the menu entry that shows `item`, as a click on it does.
void click(host::HeadlessHost& host, Warden& w, const MenuItem& item) {
  for (const MenuEntry& entry : host.menu()) {
    if (entry.item == &item) {
      ASSERT_TRUE(performAction(w, entry.item->action)) << menuActionName(entry.item->action);
      return;
    }
  }
  FAIL() << "no menu entry shows " << item.title;
}

TEST(FastTimer, RunsOnlyWithAnEnergyMeterOrMatchCharger) {
  struct Case {
    const char* what;
    sim::Machine machine;
    std::vector<std::string> args;
    bool runs;
    bool sampled;  // the meter's power reached the live load
    bool dutyRan;  // a duty set was in the band
  };
  const Case cases[] = {
      {"no meter, no Match Charger", withoutEnergyMeter(), {"wattwarden"}, false, false, false},
      {"no meter, Eco Mode", withoutEnergyMeter(), {"wattwarden", "--eco"}, false, false, false},
      {"an energy meter", sim::defaultMachine(), {"wattwarden"}, true, true, false},
      {"no meter, Match Charger", smallChargerWithoutEnergyMeter(), {"wattwarden", "--match"},
       true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::SimApp a(c.machine);
    TimedHost host(a.platform.clock());
    int demotedWaits = 0;
    host.script = [&](Duration elapsed) {
      demotedWaits += a.w.dutyState.dutyDemoted ? 1 : 0;
      if (elapsed >= Seconds(10)) host.terminate();
    };
    std::string error;
    ASSERT_EQ(host.run(a.w, c.args, error), 0) << error;
    ASSERT_TRUE(a.w.fastTimer && a.w.powerTimer);
    const int fast = *a.w.fastTimer;
    EXPECT_EQ(host.timerActive(fast), c.runs);
    // Ten a second for ten seconds, or none.
    EXPECT_EQ(host.firedSince(fast, Duration::zero()).size(), c.runs ? 100U : 0U);
    // The one-second timers run either way.
    EXPECT_EQ(host.firedSince(*a.w.powerTimer, Duration::zero()).size(), 10U);
    if (c.runs) {
      EXPECT_GE(host.wakeUps, 100);
    } else {
      EXPECT_LE(host.wakeUps, 11);  // the loop sleeps a second at a time
    }
    EXPECT_EQ(a.w.live.emaCPU > 0, c.sampled);
    EXPECT_EQ(demotedWaits > 0, c.dutyRan);
  }
}

TEST(FastTimer, MatchChargerFromTheMenuWakesItWithinATickAndOffPausesItAgain) {
  testing::SimApp a(smallChargerWithoutEnergyMeter());
  TimedHost host(a.platform.clock());
  const Duration on = milliseconds(3050);
  const Duration off = milliseconds(6050);
  bool activeBeforeOn = true, activeAfterOn = false, activeAfterOff = true;
  int inBackgroundAfterOff = -1;
  host.at(on, [&] {
    activeBeforeOn = host.timerActive(*a.w.fastTimer);
    click(host, a.w, a.w.matchItem);
    activeAfterOn = host.timerActive(*a.w.fastTimer);
  });
  host.at(off, [&] {
    click(host, a.w, a.w.matchItem);
    activeAfterOff = host.timerActive(*a.w.fastTimer);
    inBackgroundAfterOff = a.inBackground();
  });
  int demotedWaits = 0;
  host.script = [&](Duration elapsed) {
    demotedWaits += a.w.dutyState.dutyDemoted ? 1 : 0;
    if (elapsed >= Seconds(9)) host.terminate();
  };
  std::string error;
  ASSERT_EQ(host.run(a.w, {"wattwarden"}, error), 0) << error;
  const int fast = *a.w.fastTimer;
  EXPECT_FALSE(activeBeforeOn);
  EXPECT_TRUE(activeAfterOn);
  EXPECT_EQ(host.firedSince(fast, Duration::zero()).size(), host.firedSince(fast, on).size());
  // On: the first tick one period after the click (the loop was asleep until
  // the next second), then one every period.
  const std::vector<Duration> whileOn = host.firedSince(fast, on);
  ASSERT_FALSE(whileOn.empty());
  EXPECT_EQ(whileOn.front(), on + milliseconds(100));
  EXPECT_EQ(whileOn.size(), 29U);  // 3.15 s to 5.95 s
  for (size_t i = 1; i < whileOn.size(); ++i) {
    EXPECT_EQ(whileOn[i] - whileOn[i - 1], milliseconds(100)) << i;
  }
  // The duty cycle ran: its set was in the band between the two clicks.
  EXPECT_GT(demotedWaits, 0);
  // Off: the release is done at once, and the timer sleeps from then on.
  EXPECT_FALSE(activeAfterOff);
  EXPECT_EQ(inBackgroundAfterOff, 0);
  EXPECT_TRUE(host.firedSince(fast, off).empty());
  EXPECT_FALSE(host.timerActive(fast));
}

TEST(FastTimer, EcoModeEndingMatchChargerLeavesOneTickToReleaseTheDutySet) {
  testing::SimApp a(smallChargerWithoutEnergyMeter());
  TimedHost host(a.platform.clock());
  std::optional<Duration> eco;
  bool activeAfterEco = false, demotedAtEco = false;
  host.script = [&](Duration elapsed) {
    // Eco Mode between two ticks while the duty set is in the band.
    if (!eco && elapsed >= Seconds(3) && a.w.dutyState.dutyDemoted) {
      eco = elapsed + milliseconds(50);
      host.at(*eco, [&] {
        demotedAtEco = a.w.dutyState.dutyDemoted;
        click(host, a.w, a.w.ecoItem);
        activeAfterEco = host.timerActive(*a.w.fastTimer);
        EXPECT_FALSE(a.w.matchCharger);
      });
    }
    if (elapsed >= Seconds(8)) host.terminate();
  };
  std::string error;
  ASSERT_EQ(host.run(a.w, {"wattwarden", "--match"}, error), 0) << error;
  ASSERT_TRUE(eco);
  const int fast = *a.w.fastTimer;
  EXPECT_TRUE(demotedAtEco);
  EXPECT_TRUE(activeAfterEco);
  // One more tick, at the next period, released the set; then none.
  const std::vector<Duration> after = host.firedSince(fast, *eco);
  ASSERT_EQ(after.size(), 1U);
  EXPECT_EQ(after.front(), *eco + milliseconds(50));
  EXPECT_FALSE(a.w.dutyState.dutyDemoted);
  EXPECT_EQ(a.w.dutyState.duty, 0.0);
  EXPECT_FALSE(host.timerActive(fast));
}

TEST(HeadlessLoop, APausedTimerNeitherFiresNorWakesTheLoop) {
  sim::SimPlatform platform(sim::defaultMachine());
  TimedHost host(platform.clock());
  int slow = -1, fast = -1;
  int wakeUpsAt5 = 0;
  host.script = [&](Duration elapsed) {
    if (elapsed == Seconds(5)) wakeUpsAt5 = host.wakeUps;
    if (elapsed >= Seconds(10)) host.terminate();
  };
  std::string error;
  const auto status = host.runWith(
      [&] {
        slow = host.addRepeatingTimer(milliseconds(1000), [&] {
          const Duration t = host.elapsed();
          // Asking for the state a timer is in already changes nothing.
          host.setTimerActive(fast, t < Seconds(2) || t >= Seconds(5));
          host.setTimerActive(99, false);  // no such timer
        });
        fast = host.addRepeatingTimer(milliseconds(100), [] {});
      },
      [] {}, error);
  ASSERT_EQ(status, 0) << error;
  // The one-second timer, first in line, pauses the fast one at 2 s (before
  // its tick due then) and resumes it at 5 s.
  const std::vector<Duration> fired = host.firedSince(fast, Duration::zero());
  const std::vector<Duration> late = host.firedSince(fast, Seconds(2));
  EXPECT_EQ(fired.size() - late.size(), 19U);  // 0.1 s to 1.9 s
  ASSERT_FALSE(late.empty());
  EXPECT_EQ(late.front(), Seconds(5) + milliseconds(100));
  EXPECT_EQ(late.size(), 50U);  // 5.1 s to 10.0 s
  // Twenty waits of 0.1 s up to 2 s; then, paused, the loop slept a second
  // at a time: three waits where the fast timer would have made thirty.
  EXPECT_EQ(wakeUpsAt5, 20 + 3);
  EXPECT_EQ(host.firedSince(slow, Duration::zero()).size(), 10U);
  EXPECT_TRUE(host.timerActive(fast));
  EXPECT_FALSE(host.timerActive(99));
}

}  // namespace
}  // namespace ww
