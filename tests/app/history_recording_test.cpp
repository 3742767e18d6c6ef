// The application's record on the simulated laptop, driven the way its
// timers drive it: a point every ten virtual seconds with the figures the
// controller knows, the applications' energy, and absent what nothing
// measures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>

#include "app/perform_action.h"
#include "app/warden.h"
#include "history_support.h"
#include "platform/sim/sim_platform.h"
#include "sim_app.h"

namespace ww {
namespace {

using std::chrono::milliseconds;
using testing::HistoryDir;
using testing::SimApp;

// `minutes` of the three timers at their periods.
void runFor(SimApp& app, int minutes) {
  for (int tenth = 1; tenth <= minutes * 600; ++tenth) {
    app.platform.clock().sleepFor(milliseconds(100));
    app.w.fastTick();
    if (tenth % 10 == 0) {
      app.w.updatePower();
      app.w.updateThrottling();
    }
  }
}

std::vector<HistoryPoint> onDisk(const std::string& file) {
  HistoryStore::ReadOpen outcome{};
  std::string error;
  auto store = HistoryStore::openForReading(file, outcome, error);
  EXPECT_TRUE(store) << error;
  return store ? store->read(0, error).value_or(std::vector<HistoryPoint>{})
               : std::vector<HistoryPoint>{};
}

TEST(HistoryRecording, APointEveryTenSecondsWithWhatTheControllerKnows) {
  HistoryDir dir;
  SimApp app;
  app.w.matchCharger = true;
  RecorderOptions options;
  options.path = dir.file();
  app.w.startHistory(options);
  app.w.updatePower();
  app.w.updateThrottling();
  runFor(app, 30);
  EXPECT_LE(app.w.history->writeTransactions(), 30);
  app.w.applicationWillTerminate();  // the rest goes at exit

  const auto points = onDisk(dir.file());
  ASSERT_EQ(points.size(), 180U);
  const int64_t start = 1767225600;  // the simulated laptop's day
  for (size_t i = 0; i < points.size(); ++i) {
    const HistoryPoint& p = points[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(p.time, start + 10 * static_cast<int64_t>(i + 1));
    EXPECT_EQ(p.intervalS, 10);
    ASSERT_TRUE(p.batteryW && p.loadW && p.socPct);
    EXPECT_TRUE(p.onCharger);
    EXPECT_EQ(p.chargerRatedW, 30);  // the built-in laptop's charger
    EXPECT_TRUE(p.chargerInW);
    EXPECT_TRUE(p.match);
    EXPECT_FALSE(p.eco);
    EXPECT_TRUE(p.capW && p.duty);
    EXPECT_FALSE(p.displayW);  // never calibrated
  }
  // The load starts above what the charger gives, and Match Charger brings
  // it under: the battery drains in the first point and not in the last.
  EXPECT_LT(*points.front().batteryW, 0);
  EXPECT_GT(*points.back().batteryW, 0);
  // Match Charger's duty set sits in the band at some of the points.
  EXPECT_TRUE(std::any_of(points.begin(), points.end(), [](const auto& p) { return p.bandCount > 0; }));
  // The applications' energy: at most five, heaviest first, in joules over
  // ten seconds (the built-in laptop's heaviest runs at several watts).
  const HistoryPoint& late = points.back();
  ASSERT_FALSE(late.topApps.empty());
  EXPECT_LE(late.topApps.size(), 5U);
  for (size_t i = 1; i < late.topApps.size(); ++i) {
    EXPECT_GE(late.topApps[i - 1].joules, late.topApps[i].joules);
  }
  EXPECT_GT(late.topApps[0].joules, 5.0);
  EXPECT_LT(late.topApps[0].joules, 10 * *late.loadW);
}

TEST(HistoryRecording, OffTheChargerItsFiguresAreAbsent) {
  HistoryDir dir;
  sim::Machine m = sim::defaultMachine();
  m.laptop.acAttached = false;
  m.applyLaptop();
  SimApp app(std::move(m));
  RecorderOptions options;
  options.path = dir.file();
  app.w.startHistory(options);
  runFor(app, 2);
  app.w.applicationWillTerminate();
  const auto points = onDisk(dir.file());
  ASSERT_FALSE(points.empty());
  for (const HistoryPoint& p : points) {
    EXPECT_FALSE(p.onCharger);
    EXPECT_FALSE(p.chargerInW);
    EXPECT_FALSE(p.chargerRatedW);
    EXPECT_FALSE(p.capW);
    EXPECT_LT(*p.batteryW, 0);
  }
}

TEST(HistoryRecording, NothingIsRecordedUnlessTheApplicationAsks) {
  SimApp app;
  runFor(app, 1);
  EXPECT_EQ(app.w.history, nullptr);
}

// The user's switch: stored off, nothing is opened or made; the menu's item
// starts recording and keeps the choice; off again, what was gathered is on
// disk and nothing more is gathered.
TEST(HistoryRecording, TheMenuSwitchStopsAndResumesRecordingAndKeepsTheChoice) {
  HistoryDir dir;
  sim::Machine m = sim::defaultMachine();
  m.settings[kHistoryOffKey] = Value(true);
  SimApp app(std::move(m));
  EXPECT_FALSE(app.w.historyWanted);
  RecorderOptions options;
  options.path = dir.file();
  app.w.startHistory(options);
  runFor(app, 1);
  EXPECT_EQ(app.w.history, nullptr);
  EXPECT_FALSE(app.w.historyRecordItem.checked);
  EXPECT_FALSE(std::filesystem::exists(dir.file()));

  ASSERT_TRUE(performAction(app.w, MenuCommand::kToggleHistoryRecording));
  EXPECT_TRUE(app.w.historyRecordItem.checked);
  EXPECT_EQ(app.platform.machine().settings[kHistoryOffKey].asBool(), std::optional<bool>(false));
  ASSERT_NE(app.w.history, nullptr);
  runFor(app, 2);  // 12 points, some still waiting for their batch
  ASSERT_TRUE(performAction(app.w, MenuCommand::kToggleHistoryRecording));
  EXPECT_EQ(app.w.history, nullptr);
  EXPECT_EQ(app.platform.machine().settings[kHistoryOffKey].asBool(), std::optional<bool>(true));
  const size_t kept = onDisk(dir.file()).size();
  EXPECT_GE(kept, 11U);
  EXPECT_LE(kept, 12U);
  runFor(app, 2);
  app.w.applicationWillTerminate();
  EXPECT_EQ(onDisk(dir.file()).size(), kept);
}

}  // namespace
}  // namespace ww
