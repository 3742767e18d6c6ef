/*
 * Checks the calibration that estimates how much power a panel adds with brightness, from the fit
 * over ready-made points up to a whole run on a simulated machine. A load published by the gauge
 * passes through sampleWindow, which pairs it with a CPU figure, to runCalibration, which turns
 * the points of several levels into a span and a drift. A world holds the clock, gauge, processes
 * and brightness of one scenario, so the table tests that need one build a new one per case. Gauge
 * scripts and sleep hooks must be in place before the call under test, because they act while it
 * sleeps through virtual time.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration_world.h"
#include "display/calibration.h"

namespace ww {
namespace {

using namespace std::chrono_literals;
using testing::CalibrationWorld;

// Builds points with a fixed CPU share of 3 W. {1.0, 6.2} becomes load 9.2 and cpu 3.0, so
// subtracting them gives the residual 6.2 back, to within rounding.
std::vector<CalPoint> points(std::initializer_list<std::pair<double, double>> levelResidual) {
  std::vector<CalPoint> out;
  for (const auto& [level, residual] : levelResidual) out.push_back({level, residual + 3.0, 3.0});
  return out;
}

// The span is the slope of a least-squares line through the mean residual of each level. It needs
// three distinct levels and is held at 0 when the slope is negative. The drift is the largest
// spread among repeats of one level, so it needs a repeat but no fit, and either result can exist
// without the other.
TEST(CalibrationFit, SpanAndDriftFromResiduals) {
  struct Case {
    const char* what;
    std::vector<CalPoint> points;
    std::optional<double> span;
    std::optional<double> drift;
  };
  // In the first row the means lie on 1 + 5 * level, hence span 5, and the drift is 6.2 - 5.8. In
  // the last row the means are 6.25, 4 and 1 at levels 1.0, 0.5 and 0.1. The slope is 2.35 /
  // 0.40667 = 352.5 / 61, about 5.78, and the drift is the 2.0 seen at level 0.5, not the 0.5 at
  // level 1.0.
  const Case cases[] = {
      {"means 6, 4, 2.5, 1.5 after merging the full-brightness pair",
       points({{1.0, 6.2}, {0.6, 4.0}, {0.3, 2.5}, {0.1, 1.5}, {1.0, 5.8}}), 5.0, 0.4},
      {"residuals falling with brightness give exactly 0",
       points({{1.0, 1.0}, {0.6, 2.0}, {0.3, 3.0}, {0.1, 4.0}}), 0.0, std::nullopt},
      {"three distinct levels are enough", points({{1.0, 6.0}, {0.6, 4.0}, {0.1, 1.5}}), 5.0,
       std::nullopt},
      {"two levels: no span; the repeated one still gives a drift",
       points({{1.0, 6.0}, {0.6, 4.0}, {1.0, 7.5}}), std::nullopt, 1.5},
      {"one level measured twice", points({{1.0, 6.0}, {1.0, 5.0}}), std::nullopt, 1.0},
      {"nothing measured", {}, std::nullopt, std::nullopt},
      {"largest spread wins; each level's mean enters the fit once",
       points({{1.0, 6.0}, {0.5, 3.0}, {1.0, 6.5}, {0.5, 5.0}, {0.1, 1.0}}), 352.5 / 61, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto span = fitSpan(c.points);
    const auto drift = residualDrift(c.points);
    // The presence check is fatal because the next line dereferences the result, which is
    // undefined on an empty optional.
    ASSERT_EQ(drift.has_value(), c.drift.has_value());
    if (c.drift) { EXPECT_NEAR(*drift, *c.drift, 1e-9); }
    ASSERT_EQ(span.has_value(), c.span.has_value());
    if (c.span) { EXPECT_NEAR(*span, *c.span, 1e-9); }
  }
}

// ---- one measuring window ----

class CalibrationWindow : public ::testing::Test {
 protected:
  // The gauge publishes these loads, one every 16 s, then stays silent.
  void publishLoads(std::vector<double> loads) {
    world_.gauge().level = 0;
    // The closure owns its copy of the loads and its position in them, so it outlives the
    // argument. With two loads, the third call and later ones return nothing, which is how the
    // gauge goes silent.
    world_.gauge().loadAt = [loads, next = size_t{0}](int) mutable -> std::optional<double> {
      if (next >= loads.size()) return std::nullopt;
      return loads[next++];
    };
  }

  CalibrationWorld world_;
};

// Publications at 16 s and 32 s end the window at 32 s. The load is the later reading, 12.5, not
// the mean 11.25, and 20.0 is not reached.
TEST_F(CalibrationWindow, EndsAtTheSecondNewPublicationWithItsLoad) {
  publishLoads({10.0, 12.5, 20.0});
  const auto r = sampleWindow(world_.platform);
  ASSERT_TRUE(r.has_value());
  EXPECT_DOUBLE_EQ(r->load, 12.5);
  EXPECT_NEAR(r->cpu, CalibrationWorld::kCpuWatts, 1e-6);
  EXPECT_DOUBLE_EQ(world_.elapsedSeconds(), 32.0);
}

// A second new publication is missing in each case, so each window lasts the full 45 s. What
// differs is whether one new reading was seen by then: one is enough for a result, none gives an
// empty one.
TEST_F(CalibrationWindow, SilentOrLateGauge) {
  struct Case {
    const char* what;
    std::vector<double> loads;
    bool telemetryAtStart;
    std::optional<double> load;
  };
  const Case cases[] = {
      {"a seq that never changes waits out the timeout and fails", {}, true, std::nullopt},
      {"one publication before the deadline is enough", {10.0}, true, 10.0},
      {"no reading at the start: the first reading is new whatever its seq", {}, false, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CalibrationWorld world;
    world.gauge().level = 0;
    world.gauge().loadAt = [loads = c.loads, next = size_t{0}](int) mutable -> std::optional<double> {
      if (next >= loads.size()) return std::nullopt;
      return loads[next++];
    };
    if (!c.telemetryAtStart) {
      // Copied before the erase, since the hook below puts this same reading back.
      const Value telemetry = world.m().battery["PowerTelemetryData"];  // seq 0, 1 W
      world.m().battery.erase("PowerTelemetryData");
      // Twelve sleeps of 0.25 s bring the reading back after 3 s. Its seq is the old one, but with
      // nothing to compare it to it counts as new and supplies the load of 1.0.
      world.gauge().onSleep = [&world, telemetry](int sleeps) {
        if (sleeps == 12) world.m().battery["PowerTelemetryData"] = telemetry;
      };
    }
    const auto r = sampleWindow(world.platform);
    EXPECT_DOUBLE_EQ(world.elapsedSeconds(), 45.0);
    ASSERT_EQ(r.has_value(), c.load.has_value());
    if (c.load) { EXPECT_DOUBLE_EQ(r->load, *c.load); }
  }
}

// A process adds to the CPU figure only if it is found at both ends of the window with the same
// pid and start stamp and a counter that has not fallen. Counting both gives 2 + 3 = 5 W; dropping
// the changed one leaves 2 W without failing the window.
TEST_F(CalibrationWindow, CountsOnlyProcessesPresentThroughoutWithSteadyCounters) {
  // A second process of 3 W beside the steady 2-W one, changed mid-window.
  struct Case {
    const char* what;
    bool presentAtStart;
    std::function<void(sim::Machine&, const sim::Process&)> midWindow;
    double cpu;
  };
  const Case cases[] = {
      {"both counted", true, [](sim::Machine&, const sim::Process&) {}, 5.0},
      {"pid reused: start stamp changed", true,
       [](sim::Machine& m, const sim::Process&) { m.process(101)->started = 10; }, 2.0},
      {"counter went backwards", true,
       [](sim::Machine& m, const sim::Process&) { m.process(101)->baseNj = 0; }, 2.0},
      {"started during the window", false,
       [](sim::Machine& m, const sim::Process& p) { m.processes.push_back(p); }, 2.0},
      {"gone by the end", true, [](sim::Machine& m, const sim::Process&) { m.processes.pop_back(); },
       2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CalibrationWorld world;
    world.gauge().level = 0;
    world.gauge().loadAt = [](int) { return 9.0; };
    // The copy takes over the other fields of the steady process. Its own pid and start stamp make
    // it a separate one, and the pid-reuse case only moves the stamp from 9 to 10.
    sim::Process extra = world.m().processes.front();
    extra.pid = 101;
    extra.started = 9;
    extra.watts = 3.0;
    // A high start leaves room for a fall. At 3 W a 32 s window adds 96 J, far less than the 1000
    // J held here, so a base of 0 ends below the first reading.
    extra.baseNj = 1'000'000'000'000;
    if (c.presentAtStart) world.m().processes.push_back(extra);
    // The change comes 2.5 s in, after the opening snapshot and well before the second
    // publication. Capturing by reference is enough because the window runs within this iteration.
    world.gauge().onSleep = [&](int sleeps) {
      if (sleeps == 10) c.midWindow(world.m(), extra);
    };
    const auto r = sampleWindow(world.platform);
    ASSERT_TRUE(r.has_value());
    EXPECT_NEAR(r->cpu, c.cpu, 1e-6);
  }
}

TEST_F(CalibrationWindow, StopsSoonAfterAStopIsAsked) {
  publishLoads({10.0, 12.5});
  // The numbers are the publications wanted and the timeout in seconds; the last argument is the
  // stop condition.
  const auto r = sampleWindow(world_.platform, 2, 45,
                              [this] { return world_.gauge().sleeps >= 10; });
  EXPECT_FALSE(r.has_value());
  // Exactly ten sleeps show that the condition is looked at between slices. That is 2.5 s, before
  // the first publication at 16 s, so there is no load to return.
  EXPECT_EQ(world_.gauge().sleeps, 10);
  EXPECT_LT(world_.elapsedSeconds(), 3.0);
}

// ---- a whole run ----

struct Measured {
  CalibrationResult result;
  std::vector<std::string> notes;
};

// Runs a calibration and keeps its notes in the order they were issued. The callback writes into
// the local result by reference, so it is valid only during the runCalibration call.
Measured calibrate(CalibrationWorld& world, std::span<const float> levels = kCalibrationLevels,
              const StopRequested& stop = {}) {
  Measured run;
  run.result = runCalibration(world.platform, world.globals, levels,
                              [&run](const std::string& line) { run.notes.push_back(line); }, stop);
  return run;
}

TEST(RunCalibration, FitsTheScriptedPanelAndPutsTheBrightnessBack) {
  CalibrationWorld world;
  world.scriptResiduals({6.2, 4.0, 2.5, 1.5, 5.8});
  const Measured run = calibrate(world);

  ASSERT_TRUE(run.result.span.has_value());
  EXPECT_NEAR(*run.result.span, 5.0, 1e-6);
  ASSERT_TRUE(run.result.drift.has_value());
  EXPECT_NEAR(*run.result.drift, 0.4, 1e-6);
  EXPECT_FALSE(run.result.interrupted);
  ASSERT_EQ(run.result.points.size(), 5u);
  // Levels are floats, and 0.6F widened to double is not equal to the double 0.6. The exact
  // comparison therefore needs the same conversion.
  EXPECT_EQ(run.result.points[1].brightness, static_cast<double>(0.6F));
  EXPECT_NEAR(run.result.points[1].residual(), 4.0, 1e-6);
  EXPECT_EQ(run.notes, (std::vector<std::string>{
                           "  100% -> load 8.20W  cpu 2.00W  residual 6.20W",
                           "   60% -> load 6.00W  cpu 2.00W  residual 4.00W",
                           "   30% -> load 4.50W  cpu 2.00W  residual 2.50W",
                           "   10% -> load 3.50W  cpu 2.00W  residual 1.50W",
                           "  100% -> load 7.80W  cpu 2.00W  residual 5.80W",
                       }));
  // One write per level in list order, then the starting brightness of 0.75 as the last write.
  EXPECT_EQ(world.writes, (std::vector<float>{1.0F, 0.6F, 0.3F, 0.1F, 1.0F, 0.75F}));
  EXPECT_EQ(world.m().brightness, 0.75F);
  // The 2 s settle after each write adds nothing here because the gauge keeps its own beat. The
  // second level starts at 32 s, settles until 34 s and takes the publications at 48 s and 64 s.
  EXPECT_DOUBLE_EQ(world.elapsedSeconds(), 160.0);  // five windows of two 16-s publications
}

// A window without a publication leaves no point at all rather than a zero that would bend the
// fit. In the last case 6.0, 2.5 and 1.5 at levels 1.0, 0.3 and 0.1 still lie on 1 + 5 * level,
// but full brightness was measured only once, so there is no drift.
TEST(RunCalibration, MissingWindowsAreLeftOutOfTheFit) {
  struct Case {
    const char* what;
    std::vector<std::optional<double>> residuals;
    size_t points;
    std::optional<double> span;
    std::optional<double> drift;
    std::vector<std::string> noPublishNotes;
  };
  const Case cases[] = {
      {"a silent gauge: every level times out", {}, 0, std::nullopt, std::nullopt,
       {"  100% -> no publish in time", "   60% -> no publish in time",
        "   30% -> no publish in time", "   10% -> no publish in time",
        "  100% -> no publish in time"}},
      {"only full brightness twice: no span, a drift",
       {6.2, std::nullopt, std::nullopt, std::nullopt, 5.8}, 2, std::nullopt, 0.4,
       {"   60% -> no publish in time", "   30% -> no publish in time",
        "   10% -> no publish in time"}},
      {"three distinct levels still fit",
       {6.0, std::nullopt, 2.5, 1.5, std::nullopt}, 3, 5.0, std::nullopt,
       {"   60% -> no publish in time", "  100% -> no publish in time"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CalibrationWorld world;
    world.scriptResiduals(c.residuals);
    const Measured run = calibrate(world);
    EXPECT_EQ(run.result.points.size(), c.points);
    ASSERT_EQ(run.result.span.has_value(), c.span.has_value());
    if (c.span) { EXPECT_NEAR(*run.result.span, *c.span, 1e-6); }
    ASSERT_EQ(run.result.drift.has_value(), c.drift.has_value());
    if (c.drift) { EXPECT_NEAR(*run.result.drift, *c.drift, 1e-6); }
    // Measured levels leave notes too, so only the timeout notes are picked out, still in level
    // order.
    std::vector<std::string> silent;
    for (const auto& n : run.notes) {
      if (n.ends_with("no publish in time")) silent.push_back(n);
    }
    EXPECT_EQ(silent, c.noPublishNotes);
    EXPECT_EQ(world.m().brightness, 0.75F);
  }
}

TEST(RunCalibration, ASilentGaugeCostsTheFullTimeoutAtEveryLevel) {
  CalibrationWorld world;
  calibrate(world);
  // The timeout starts after the settle, so each level costs 2 + 45 = 47 s and the run 235 s.
  EXPECT_DOUBLE_EQ(world.elapsedSeconds(), 5 * (2.0 + 45.0));
}

// Writing depends on having read the starting brightness. When it is known, even an empty list
// ends with one restoring write; when it is not, nothing is written although level 1.0 was asked
// for, since it could not be put back.
TEST(RunCalibration, LeavesTheDisplayAloneOrOnlyRestoresIt) {
  struct Case {
    const char* what;
    std::function<void(CalibrationWorld&)> setUp;
    std::vector<float> levels;
    std::vector<float> writes;
  };
  const Case cases[] = {
      {"an empty level list only puts the brightness back", [](CalibrationWorld&) {}, {}, {0.75F}},
      {"no getter: not available", [](CalibrationWorld& w) { w.globals.dsGet.reset(); },
       {1.0F}, {}},
      {"brightness unreadable", [](CalibrationWorld& w) {
         w.globals.dsGet = [](uint32_t) -> std::optional<float> { return std::nullopt; };
       }, {1.0F}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CalibrationWorld world;
    c.setUp(world);
    const Measured run = calibrate(world, c.levels);
    EXPECT_TRUE(run.result.points.empty());
    EXPECT_FALSE(run.result.span.has_value());
    EXPECT_FALSE(run.result.drift.has_value());
    EXPECT_EQ(world.writes, c.writes);
  }
}

// A stop discards the fit even when enough was measured. 600 sleeps are 150 s, inside the fifth
// level, when four distinct levels are already done and would have given a span.
TEST(RunCalibration, AStopPutsTheBrightnessBackPromptlyAndFitsNothing) {
  // Sleeps are 0.25 s slices: 4 is inside the first settle, 40 inside the
  // first window, 600 in a later level.
  for (const int stopAt : {4, 40, 600}) {
    SCOPED_TRACE(stopAt);
    CalibrationWorld world;
    world.scriptResiduals({6.2, 4.0, 2.5, 1.5, 5.8});
    const Measured run = calibrate(world, kCalibrationLevels,
                              [&world, stopAt] { return world.gauge().sleeps >= stopAt; });
    EXPECT_TRUE(run.result.interrupted);
    EXPECT_FALSE(run.result.span.has_value());
    EXPECT_FALSE(run.result.drift.has_value());
    // The count ends exactly at the stop, so putting the brightness back involves no further
    // settling sleep.
    EXPECT_EQ(world.gauge().sleeps, stopAt);
    ASSERT_FALSE(world.writes.empty());
    EXPECT_EQ(world.writes.back(), 0.75F);
    EXPECT_EQ(world.m().brightness, 0.75F);
  }
}

// With the stop already asked, not even the restoring write is made, as no level has been set yet.
TEST(RunCalibration, AStopBeforeTheStartTouchesNothing) {
  CalibrationWorld world;
  const Measured run = calibrate(world, kCalibrationLevels, [] { return true; });
  EXPECT_TRUE(run.result.interrupted);
  EXPECT_TRUE(world.writes.empty());
  EXPECT_TRUE(run.notes.empty());
}

}  // namespace
}  // namespace ww
