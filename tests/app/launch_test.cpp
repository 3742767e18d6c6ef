/*
 * Runs the controller's launch on a simulated machine, with a host that records requests instead
 * of carrying them out. Building the fixture performs the launch, so a test starts with the menu
 * attached and the signal handlers and timer callbacks stored in the host. Tests then call those
 * callbacks by hand and read the effect from the controller, the simulated processes and the count
 * of terminations. Since terminating only increments a counter, the controller stays usable
 * afterwards. A separate test skips the launch and performs each action found in the assembled
 * menu.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "app/menu_layout.h"
#include "app/perform_action.h"
#include "app/warden.h"
#include "platform/sim/sim_platform.h"
#include "sim_app.h"

namespace ww {
namespace {

// Records what the launch sequence asks of its host, in order.
struct RecordingHost : AppHost {
  // One entry per request in call order, so a single vector comparison checks both the steps and
  // their sequence.
  std::vector<std::string> calls;
  std::vector<std::function<void()>> signalHandlers;
  std::vector<std::function<void()>> timers;
  std::vector<double> intervals;
  std::vector<bool> timerActive;
  // The battery line as it stood when the first timer was requested, which shows whether the lines
  // were filled in before that.
  std::string battTitleWhenTimersStart;
  Warden* w = nullptr;
  int terminations = 0;

  StatusItem createStatusItem() override {
    calls.push_back("status");
    return StatusItem{};
  }
  void attachMenu(std::vector<MenuEntry> entries) override {
    calls.push_back("menu " + std::to_string(entries.size()));
  }
  int watchSignal(int signo, std::function<void()> handler) override {
    calls.push_back("signal " + std::to_string(signo));
    signalHandlers.push_back(std::move(handler));
    // Handles count from 1: the size after the push is the new entry's index plus one.
    return static_cast<int>(signalHandlers.size());
  }
  int addRepeatingTimer(Duration interval, std::function<void()> tick) override {
    // Sampled on the first timer only; later timers must not overwrite it.
    if (timers.empty() && w != nullptr) battTitleWhenTimersStart = w->battItem.title;
    calls.push_back("timer");
    intervals.push_back(seconds(interval));
    timers.push_back(std::move(tick));
    timerActive.push_back(true);
    return static_cast<int>(timers.size());
  }
  void setTimerActive(int handle, bool active) override {
    // The handle is turned back into an index, so handle 1 switches element 0. Zero, negative and
    // too large handles are ignored.
    if (handle >= 1 && static_cast<size_t>(handle) <= timerActive.size()) {
      timerActive[static_cast<size_t>(handle) - 1] = active;
    }
  }
  void terminate() override { ++terminations; }
};

// Member order matters: platform is built first, g is read from it, and w is built from both.
// Destruction runs in reverse, so the controller goes before the host and the platform it was
// given.
struct Launched {
  explicit Launched(std::vector<std::string> args = {"wattwarden"},
                    Value::Dict saved = {})
      : platform(machine(std::move(saved))), g(startUp(platform)),
        w(std::make_unique<Warden>(platform, g)) {
    // Must come before the launch call. With a null pointer the recorded battery title would stay
    // empty, and the comparison with the ellipsis would pass without checking anything.
    host.w = w.get();
    w->applicationDidFinishLaunching(host, args);
  }
  static sim::Machine machine(Value::Dict saved) {
    sim::Machine m = sim::defaultMachine();
    // Replaces the settings as a whole, so the default empty dictionary launches with nothing
    // saved.
    m.settings = std::move(saved);
    return m;
  }
  int inBackground() { return testing::processesInBackground(platform.machine()); }
  sim::SimPlatform platform;
  Globals g;
  RecordingHost host;
  std::unique_ptr<Warden> w;
};

TEST(Launch, StepsInOrderWithEveryLineCurrentBeforeTheTimers) {
  Launched a;
  // Signals 15, 2 and 1 are SIGTERM, SIGINT and SIGHUP. The order is part of the expectation, as
  // is the number of menu entries.
  const std::vector<std::string> expected = {"status", "menu 31", "signal 15", "signal 2",
                                             "signal 1", "timer", "timer", "timer"};
  EXPECT_EQ(a.host.calls, expected);
  EXPECT_EQ(a.host.intervals, (std::vector<double>{1.0, 0.1, 1.0}));
  EXPECT_EQ(a.w->sigSrcs.size(), 3U);
  EXPECT_TRUE(a.w->throttleTimer && a.w->fastTimer && a.w->powerTimer);
  // Step 8 ran before any timer: the battery line is already written.
  EXPECT_NE(a.host.battTitleWhenTimersStart, "\u2026");
  EXPECT_NE(a.w->listItem.title, "\u2026");
  EXPECT_EQ(a.w->status->image, "bolt.fill");
}

// Whether a mode comes from the settings or a switch, Eco Mode wins over Match Charger: with
// ecoMode saved and --match given, eco is true and matchCharger false. The menu checkmarks and the
// status image must agree with the outcome.
TEST(Launch, SwitchesAndSavedModes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Value::Dict saved;
    bool eco, match;
    const char* image;
  };
  const Case cases[] = {
      {"both saved on: Eco Mode wins", {"wattwarden"},
       {{"ecoMode", Value(true)}, {"matchCharger", Value(true)}}, true, false, "leaf.fill"},
      {"--match with Eco Mode saved", {"wattwarden", "--match"},
       {{"ecoMode", Value(true)}}, true, false, "leaf.fill"},
      {"--eco with nothing saved", {"wattwarden", "--eco"}, {}, true, false, "leaf.fill"},
      {"--match alone", {"wattwarden", "--match"}, {}, false, true,
       "gauge.with.dots.needle.bottom.50percent"},
      {"--eco and --match", {"wattwarden", "--match", "--eco"}, {}, true, false, "leaf.fill"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launched a(c.args, c.saved);
    EXPECT_EQ(a.w->eco, c.eco);
    EXPECT_EQ(a.w->matchCharger, c.match);
    EXPECT_EQ(a.w->ecoItem.checked, c.eco);
    EXPECT_EQ(a.w->matchItem.checked, c.match);
    EXPECT_EQ(a.w->status->image, c.image);
    // The switches hold for this run only: nothing is written.
    EXPECT_EQ(a.platform.machine().settings, c.saved);
  }
}

TEST(Launch, EcoSwitchThrottlesAtLaunchAndASignalRestoresAndTerminates) {
  Launched a({"wattwarden", "--eco"});
  ASSERT_GT(a.inBackground(), 0);  // the first governor tick ran in the launch
  for (size_t i = 0; i < a.host.signalHandlers.size(); ++i) {
    SCOPED_TRACE(i);
    // The previous handler restored everything, so another governor tick is needed to put
    // processes back in the band; otherwise the next handler would have nothing to undo.
    a.w->updateThrottling();
    ASSERT_GT(a.inBackground(), 0);
    a.host.signalHandlers[i]();
    EXPECT_EQ(a.inBackground(), 0);
    EXPECT_TRUE(a.w->throttled.empty());
    // The count accumulates over the loop: after the handler at index 2 it must be 3.
    EXPECT_EQ(a.host.terminations, static_cast<int>(i) + 1);
  }
}

TEST(Launch, SignalsAndTimersOutlivingTheControllerDoNothing) {
  Launched a({"wattwarden", "--eco"});
  // Restoring first empties the band, so the final zero also shows that no late callback throttled
  // anything again.
  a.w->restoreAll();
  // Destroys the controller while the host still holds its callbacks; each must then return
  // without touching it or asking the host to terminate.
  a.w.reset();
  for (auto& handler : a.host.signalHandlers) handler();
  for (auto& timer : a.host.timers) timer();
  EXPECT_EQ(a.host.terminations, 0);
  EXPECT_EQ(a.inBackground(), 0);
}

TEST(Launch, QuitTerminatesThroughTheHostAndTerminationRestores) {
  Launched a({"wattwarden", "--eco"});
  ASSERT_GT(a.inBackground(), 0);
  a.w->quit();
  EXPECT_EQ(a.host.terminations, 1);
  // The recording host never calls applicationWillTerminate, so this restore was done within quit
  // itself.
  EXPECT_EQ(a.inBackground(), 0);

  // Throttles again so that applicationWillTerminate is tested on its own, with processes to
  // restore.
  a.w->updateThrottling();
  ASSERT_GT(a.inBackground(), 0);
  a.w->applicationWillTerminate();
  EXPECT_EQ(a.inBackground(), 0);
}

TEST(Launch, MenuOpeningRefreshesTheLines) {
  Launched a;
  a.platform.machine().brightness = 0.8F;
  a.platform.machine().laptop.remainingMAh = 2000;  // 40 %, read since the last tick
  a.platform.machine().applyLaptop();
  // The joined text differs if either line changes, so the two searches below check brightness and
  // battery separately.
  const std::string before = a.w->battItem.title + a.w->brightLabel.text;
  a.w->menuWillOpen();
  EXPECT_NE(a.w->battItem.title + a.w->brightLabel.text, before);
  EXPECT_NE(a.w->brightLabel.text.find("80"), std::string::npos) << a.w->brightLabel.text;
  EXPECT_NE(a.w->battItem.title.find("40"), std::string::npos) << a.w->battItem.title;
}

}  // namespace
}  // namespace ww

namespace ww {
namespace {

// Walks the assembled menu, passing over entries that are not items and items without an action.
// All actions run on one controller in menu order, so each meets the state left by those before
// it.
TEST(MenuActions, EveryActionInTheMenuNamesAControllerOperation) {
  sim::SimPlatform platform(sim::defaultMachine());
  const Globals g = startUp(platform);
  Warden w(platform, g);
  std::vector<MenuAction> actions;
  for (const MenuEntry& e : assembleMenu(w)) {
    if (e.kind == MenuEntry::Kind::kItem && hasAction(e.item->action)) actions.push_back(e.item->action);
  }
  // The slider's action is added by hand because the loop gathers only from item entries.
  actions.push_back(w.brightSlider.action);
  EXPECT_EQ(actions.size(), 9U);  // seven items, quit and the slider
  for (const MenuAction& action : actions) {
    SCOPED_TRACE(menuActionName(action));
    EXPECT_TRUE(performAction(w, action));
  }
  // An empty action must be refused, which shows that the true results above are not given for
  // just anything.
  EXPECT_FALSE(performAction(w, MenuAction{}));
}

// --match-actuator chooses the actuator for this run only; without it the
// stored choice holds.
TEST(Launch, TheActuatorOptionIsForThisRunOnly) {
  // The saved choice and the switch differ on purpose: quota must be in force and checked while
  // the settings still say phases.
  Launched a({"wattwarden", "--match-actuator", "quota"}, {{"matchActuator", Value("phases")}});
  EXPECT_EQ(a.w->matchActuator, MatchActuator::kQuota);
  EXPECT_TRUE(a.w->matchActuatorChoices[1].checked);
  EXPECT_EQ(*a.platform.machine().settings["matchActuator"].asString(), "phases");

  // The same actuator now comes from the settings alone, and the other choice must be unchecked.
  Launched stored({"wattwarden"}, {{"matchActuator", Value("quota")}});
  EXPECT_EQ(stored.w->matchActuator, MatchActuator::kQuota);
  EXPECT_TRUE(stored.w->matchActuatorChoices[1].checked);
  EXPECT_FALSE(stored.w->matchActuatorChoices[0].checked);
}

}  // namespace
}  // namespace ww
