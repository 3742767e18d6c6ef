// The runner: the real controller over a small scenario in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>

#include "history/history_store.h"
#include "../history_support.h"
#include "platform/sim/sim_platform.h"
#include "sim/figures.h"
#include "sim/run.h"
#include "sim/scenario_file.h"
#include "sim/trace.h"

namespace ww::simtool {
namespace {

ScenarioProcess proc(int32_t pid, int32_t ppid, std::string name, std::optional<std::string> app,
                     Profile demand) {
  ScenarioProcess p;
  p.pid = pid;
  p.ppid = ppid;
  p.name = std::move(name);
  // Each its own directory: an application is known by its directory.
  p.exe = "/opt/";
  *p.exe += p.name + "/" + p.name;
  p.app = std::move(app);
  p.demand = demand;
  return p;
}

Profile steady(double cpus) {
  Profile p;
  p.low = cpus;
  return p;
}

// A 30 W charger (27.6 W delivered) and 10 W of laptop outside the
// processes; at 60 s a background build asks for 5 CPUs (20 W) and the
// load goes to about 32 W. At 150 s the build's application comes to the
// front, at 200 s the charger is pulled.
Scenario buildOnWeakCharger() {
  Scenario s;
  s.name = "build on a weak charger";
  s.durationS = 240;
  s.laptop.baseWatts = 6;
  s.laptop.gpuWatts = 1;
  s.laptop.panelSpanWatts = 5;
  s.laptop.brightness = 0.6;
  s.laptop.gaugeIntervalS = 16;
  s.charger.ratingWatts = 30;
  s.charger.efficiency = 0.92;
  Profile build;
  build.kind = Profile::Kind::kStep;
  build.low = 0.02;
  build.high = 5;
  build.at = 60;
  Profile sync;
  sync.kind = Profile::Kind::kBursts;
  sync.meanGap = 15;
  sync.meanLength = 3;
  sync.high = 0.8;
  sync.low = 0.01;
  s.processes = {proc(1000, 1, "editor", "Editor", steady(0.3)),
                 proc(1100, 1, "builder", "Builder", steady(0.05)),
                 proc(1101, 1100, "cc1plus", std::nullopt, build),
                 proc(1200, 1, "syncd", std::nullopt, sync)};
  s.front = "Editor";
  ScenarioEvent front;
  front.at = 150;
  front.front = "Builder";
  ScenarioEvent pulled;
  pulled.at = 200;
  pulled.plugged = false;
  s.events = {front, pulled};
  return s;
}

RunResult run(const Scenario& s, Mode mode) {
  std::string error;
  auto r = runScenario(s, RunOptions{mode, 100'000'000}, error);
  EXPECT_TRUE(r) << error;
  return r ? std::move(*r) : RunResult{};
}

std::string traceOf(const RunResult& r) {
  std::ostringstream out;
  writeTrace(out, r);
  return out.str();
}

// The small scenario, then every shipped one (seeded bursts, charger events,
// front switches) under every mode, each run twice. One test a mode, so
// that a sanitizer build's slower runs stay within a test's time limit.
class SimRunDeterminism : public ::testing::TestWithParam<Mode> {};

TEST_P(SimRunDeterminism, TheSameScenarioGivesTheSameTraceByteForByte) {
  std::vector<Scenario> scenarios{buildOnWeakCharger()};
  for (const auto& entry : std::filesystem::directory_iterator(WW_SCENARIOS)) {
    if (entry.path().extension() != ".toml") continue;
    std::string error;
    auto s = loadScenario(entry.path().string(), error);
    ASSERT_TRUE(s) << error;
    scenarios.push_back(std::move(*s));
  }
  ASSERT_GE(scenarios.size(), 9U);
  const Mode mode = GetParam();
  for (const Scenario& s : scenarios) {
    const std::string a = traceOf(run(s, mode));
    const std::string b = traceOf(run(s, mode));
    EXPECT_TRUE(a == b) << s.name << ", " << modeName(mode);  // not printed: megabytes
    EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 1 + std::lround(s.durationS * 10))
        << s.name << ", " << modeName(mode);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, SimRunDeterminism,
                         ::testing::Values(Mode::kOff, Mode::kEco, Mode::kMatch, Mode::kBandAll,
                                           Mode::kMatchQuota),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           std::string name = modeName(info.param);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(SimRun, EachModeMovesWhatItShould) {
  const Scenario s = buildOnWeakCharger();
  const auto at = [](const RunResult& r, double t) -> const Sample& {
    return r.samples[static_cast<size_t>(std::lround(t * 10)) - 1];
  };
  const RunResult off = run(s, Mode::kOff);
  for (const Sample& x : off.samples) ASSERT_TRUE(x.throttled.empty()) << x.t;

  // Every user process outside the front application, from the start and
  // after the switch.
  const RunResult all = run(s, Mode::kBandAll);
  EXPECT_EQ(at(all, 10).throttled, (std::vector<int32_t>{1100, 1101, 1200}));
  EXPECT_EQ(at(all, 149.9).throttled, (std::vector<int32_t>{1100, 1101, 1200}));
  EXPECT_EQ(at(all, 150).throttled, (std::vector<int32_t>{1000, 1200}));

  // Eco Mode: the applications not in front, with their helpers.
  const RunResult eco = run(s, Mode::kEco);
  EXPECT_EQ(at(eco, 10).throttled, (std::vector<int32_t>{1100, 1101}));

  // Match Charger: nothing until the build makes the load exceed its cap,
  // then a cap and the heaviest process in the band some of the time.
  const RunResult match = run(s, Mode::kMatch);
  for (const Sample& x : match.samples) {
    if (x.t < 60) {
      ASSERT_TRUE(x.throttled.empty()) << x.t;
    }
  }
  ASSERT_TRUE(at(match, 100).capW);
  int demoted = 0;
  for (const Sample& x : match.samples) {
    if (x.t > 60 && x.t < 150) demoted += std::count(x.throttled.begin(), x.throttled.end(), 1101);
  }
  EXPECT_GT(demoted, 100);
  // The build slowed in the band delivers less than it asks.
  const auto buildCpuS = [](const RunResult& r) {
    double cpuS = 0;
    for (const Sample& x : r.samples) cpuS += x.t > 70 && x.t <= 150 ? x.cpus[2] * r.rowS : 0;
    return cpuS;
  };
  EXPECT_NEAR(buildCpuS(off), 5.0 * 80, 1e-6);
  EXPECT_LT(buildCpuS(match), 0.95 * 5.0 * 80);
}

// The demanded load is the load as it would be with nobody in the band, the
// CPU count still holding: the same in every mode, and the load itself when
// nobody is in the band. Four CPUs, so the build saturates them.
TEST(SimRun, DemandedLoadIsTheLoadWithNobodyInTheBand) {
  Scenario s = buildOnWeakCharger();
  s.laptop.cpus = 4;
  const RunResult off = run(s, Mode::kOff);
  const RunResult all = run(s, Mode::kBandAll);
  ASSERT_EQ(off.samples.size(), all.samples.size());
  double demandedJ = 0, keptJ = 0;
  for (size_t i = 0; i < off.samples.size(); ++i) {
    ASSERT_NEAR(off.samples[i].demandW, off.samples[i].loadW, 1e-9) << off.samples[i].t;
    ASSERT_NEAR(all.samples[i].demandW, off.samples[i].demandW, 1e-9) << off.samples[i].t;
    if (off.samples[i].t > 60) {
      demandedJ += all.samples[i].demandW;
      keptJ += all.samples[i].loadW;
    }
  }
  EXPECT_LT(keptJ, 0.9 * demandedJ);  // the band holds the build back
}

// The front application's own load: the laptop outside the CPU (10 W) and
// the processes Match Charger leaves alone for it, whatever the band does.
// The build's compiler lies outside the builder's directory, so it never
// counts; the sync daemon belongs to no application.
TEST(SimRun, FrontDemandCountsWhatMatchChargerLeavesAlone) {
  const Scenario s = buildOnWeakCharger();
  for (const Mode mode : {Mode::kOff, Mode::kMatch}) {
    const RunResult r = run(s, mode);
    EXPECT_NEAR(r.samples[999].frontDemandW, 10 + 0.3 * 4, 0.05) << modeName(mode);   // 100 s
    EXPECT_NEAR(r.samples[1599].frontDemandW, 10 + 0.05 * 4, 0.05) << modeName(mode); // 160 s
  }
}

// No single helper carries the excess in many_helpers: the duty set grows
// across the applications, each helper of 1 to 3 W, until it holds many.
TEST(SimRun, ManySmallHelpersMakeTheDutySetGrow) {
  std::string error;
  const auto s = loadScenario(std::string(WW_SCENARIOS) + "/many_helpers.toml", error);
  ASSERT_TRUE(s) << error;
  const RunResult r = run(*s, Mode::kMatch);
  int most = 0;
  std::set<int32_t> apps;  // the applications (by their pids' hundreds) in the band
  for (const Sample& x : r.samples) {
    most = std::max(most, x.count);
    for (const int32_t pid : x.throttled) apps.insert(pid / 100);
  }
  EXPECT_GE(most, 8);
  EXPECT_GE(apps.size(), 4U);
  EXPECT_EQ(apps.count(10), 0U);  // Writer, in front
}

// Each Match Charger mode chooses its actuator in the platform's settings
// before the program starts, in the store the program opens (its suite,
// else the standard one); the other modes store nothing.
TEST(SimRun, MatchModesChooseTheActuatorInTheSettings) {
  struct Case {
    Mode mode;
    bool suiteFails;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {Mode::kMatchQuota, false, "quota"}, {Mode::kMatchQuota, true, "quota"},
      {Mode::kMatch, false, "phases"},     {Mode::kOff, false, std::nullopt},
      {Mode::kEco, false, std::nullopt},   {Mode::kBandAll, false, std::nullopt},
  };
  for (const Case& c : cases) {
    sim::Machine m;
    m.suiteFails = c.suiteFails;
    sim::SimPlatform platform(std::move(m));
    storeModeSettings(platform, c.mode);
    const Value::Dict& written =
        c.suiteFails ? platform.machine().standardSettings : platform.machine().settings;
    const auto it = written.find(kMatchActuatorKey);
    const bool present = it != written.end();
    EXPECT_EQ(present, c.stored.has_value()) << modeName(c.mode);
    if (present && c.stored) {
      EXPECT_EQ(it->second, Value(*c.stored)) << modeName(c.mode);
    }
    EXPECT_EQ(platform.machine().settings.size() + platform.machine().standardSettings.size(),
              c.stored ? 1U : 0U)
        << modeName(c.mode);
  }
  // The run's own store, read when it ended.
  const Scenario s = buildOnWeakCharger();
  EXPECT_EQ(run(s, Mode::kMatchQuota).matchActuatorSetting, std::optional<std::string>("quota"));
  EXPECT_EQ(run(s, Mode::kMatch).matchActuatorSetting, std::optional<std::string>("phases"));
  EXPECT_EQ(run(s, Mode::kOff).matchActuatorSetting, std::nullopt);
  const auto parsed = parseMode("match-quota");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, Mode::kMatchQuota);
  EXPECT_STREQ(modeName(Mode::kMatchQuota), "match-quota");
}

TEST(SimRun, EventsHappenAtTheirTimeAndEnergyBalances) {
  const Scenario s = buildOnWeakCharger();
  const RunResult r = run(s, Mode::kMatch);
  ASSERT_EQ(r.samples.size(), 2400U);
  EXPECT_EQ(r.samples[1498].front, "Editor");   // the row ending at 149.9 s
  EXPECT_EQ(r.samples[1499].front, "Builder");  // 150.0 s
  EXPECT_GT(r.samples[1998].availableW, 27.0);  // 199.9 s
  EXPECT_DOUBLE_EQ(r.samples[1999].availableW, 0.0);  // 200.0 s: pulled then
  EXPECT_DOUBLE_EQ(r.samples[2000].chargerW, 0.0);
  // Unplugged, Match Charger lets go.
  EXPECT_TRUE(r.samples.back().throttled.empty());

  double in = 0, load = 0, battery = 0;
  for (const Sample& x : r.samples) {
    in += x.chargerW * r.rowS;
    load += x.loadW * r.rowS;
    battery += x.batteryW * r.rowS;
  }
  EXPECT_NEAR(in, load + battery, 1e-6 * load);
  const double capacityJ = 60 * 3600;  // the default battery
  EXPECT_NEAR((80 - r.samples.back().socPercent) / 100 * capacityJ, -battery, 1e-3 * capacityJ / 100);
  EXPECT_NEAR(computeFigures(r).batteryChangeWh, battery / 3600, 1e-9);
}

}  // namespace
}  // namespace ww::simtool

namespace ww::simtool {
namespace {

// A scenario's "mode" events are the menu's switches: the run's history
// shows each mode on over its span and off around it.
TEST(SimRun, ModeEventsTurnTheModesOnAndOffAsTheMenuDoes) {
  Scenario s = buildOnWeakCharger();
  const auto modeAt = [](double at, const char* mode) {
    ScenarioEvent e;
    e.at = at;
    e.mode = mode;
    return e;
  };
  s.events = {modeAt(30, "eco"), modeAt(90, "match"), s.events[0], modeAt(170, "off"),
              s.events[1]};
  testing::HistoryDir dir;
  RunOptions options{Mode::kOff, 100'000'000};
  options.historyPath = dir.file();
  std::string error;
  ASSERT_TRUE(runScenario(s, options, error)) << error;

  HistoryStore::ReadOpen outcome{};
  const auto store = HistoryStore::openForReading(dir.file(), outcome, error);
  ASSERT_TRUE(store) << error;
  const auto points = store->read(0, error);
  ASSERT_TRUE(points) << error;
  ASSERT_GE(points->size(), 23U);  // a point every 10 s of the 240
  const int64_t start = 1767225600;  // the run's virtual clock at time zero
  for (const HistoryPoint& p : *points) {
    const int64_t t = p.time - start;
    SCOPED_TRACE(t);
    EXPECT_EQ(p.eco, t >= 30 && t < 90);  // a point takes the state at its end
    EXPECT_EQ(p.match, t >= 90 && t < 170);
  }
}

}  // namespace
}  // namespace ww::simtool
