/*
 * Checks how per-process energy counters turn into watts, named groups and menu rows. The free
 * functions are tried first on hand-made tables: two counter readings per pid and an interval in
 * seconds go into measureConsumers, which gives watts by pid, groups and a total. The later tests
 * drive Warden's updateTopConsumers on a simulated machine, where a tick moves the clock, takes a
 * fresh process table and runs one update. State carries over between ticks: the first one only
 * sets the baseline, and a later one measures against the counters and start stamps left by the
 * tick before it.
 */
#include "energy/top_consumers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "app/warden.h"
#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using std::chrono::milliseconds;

const std::string kEllipsis = "\xE2\x80\xA6";

RunningApp app(int32_t pid, std::optional<std::string> name) {
  return RunningApp{pid, std::move(name), kRegular, std::nullopt};
}

// The width counts code points, not bytes, and the ellipsis takes one of the 22 places. A name of
// 22 is unchanged, while one of 23 keeps its first 21 and ends in the ellipsis.
TEST(FitName, CutsAndPadsToTwentyTwoCodePoints) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"Slack", "Slack" + std::string(17, ' ')},
      {"", std::string(22, ' ')},
      {std::string(22, 'a'), std::string(22, 'a')},
      {std::string(23, 'a'), std::string(21, 'a') + kEllipsis},
      {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstu" + kEllipsis},
      // Multi-byte characters count once and are never split.
      {"Caf\xC3\xA9", "Caf\xC3\xA9" + std::string(18, ' ')},
      {std::string(11, 'x') + "\xE2\x98\x95\xC3\xBC\xF0\x9F\x94\x8B" + std::string(7, 'y'),  // 21
       std::string(11, 'x') + "\xE2\x98\x95\xC3\xBC\xF0\x9F\x94\x8B" + std::string(7, 'y') + " "},
      {std::string(20, 'x') + "\xC3\xBC\xF0\x9F\x94\x8B\xE2\x98\x95",  // 23 code points
       std::string(20, 'x') + "\xC3\xBC" + kEllipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fitName(c.name), c.expected);
  }
}

// A row is two spaces, the name fitted to 22 places, then the watts right-aligned in six places,
// so 123.46 touches the name column. The name "%s%n" must come out literally, which fails if it is
// ever used as a format string.
TEST(TopTexts, HeaderAndRow) {
  EXPECT_EQ(topHeaderText(0), "Top CPU energy  (0.00W of CPU across all your processes)");
  EXPECT_EQ(topHeaderText(12.345), "Top CPU energy  (12.35W of CPU across all your processes)");
  EXPECT_EQ(topRowText({"Slack", 0.5}), "  Slack" + std::string(17, ' ') + "  0.50 W");
  EXPECT_EQ(topRowText({"%s%n", 123.456}), "  %s%n" + std::string(18, ' ') + "123.46 W");
}

// Counters one interval apart: pid -> (nj before, nj now), same start stamp.
struct Interval {
  EnergyCounters before;
  EnergyCounters now;
  // Overwrites an earlier entry for the same pid and returns the object so that calls can be
  // chained. Both sides get the same start stamp; a test of pid reuse changes one side afterwards.
  Interval& add(int32_t pid, uint64_t nj0, uint64_t nj1, uint64_t started = 1) {
    before[pid] = {nj0, started};
    now[pid] = {nj1, started};
    return *this;
  }
  // The readings of `now` for a table.
  CounterReadings readings(const ProcessTable& procs) const {
    CounterReadings r;
    for (const Proc& p : procs) {
      const auto it = now.find(p.pid);
      r.push_back(it == now.end() ? std::nullopt : std::optional(it->second));
    }
    return r;
  }
  ConsumerMeasurement measure(const ProcessTable& procs, double dt,
                              const std::unordered_map<int32_t, std::string>& names = {}) const {
    return measureConsumers(procs, before, readings(procs), dt, names);
  }
};

// Lets a test look watts up by pid without relying on their order.
std::unordered_map<int32_t, double> wattsOf(const ConsumerMeasurement& m) {
  return {m.watts.begin(), m.watts.end()};
}

// Watts are the nanojoule difference divided by 1e9 and by the interval. For pid 12 that is
// 2,600,000 nJ, or 0.0026 J, over 5 s: 0.00052 W, just above the 0.0005 W limit that pid 11 only
// reaches. Skipped processes add nothing to the groups or the total, hence 0.5 + 0.00052.
TEST(MeasureConsumers, WattsFromCountersAndWhatIsSkipped) {
  Interval iv;
  iv.add(10, 1'000'000'000, 3'500'000'000);  // 2.5 J over 5 s: 0.5 W
  iv.add(11, 0, 2'500'000);                  // exactly 0.0005 W: left out
  iv.add(12, 0, 2'600'000);                  // just above
  iv.add(13, 5'000, 1'000);                  // counter went backwards
  iv.add(14, 0, 5'000'000'000);
  iv.now[14].started = 2;                    // pid reused
  iv.now[15] = {5'000'000'000, 1};           // new: no earlier counter
  iv.before[16] = {0, 1};                    // unreadable now
  const ProcessTable procs = {{10, 1, "a"}, {11, 1, "b"}, {12, 1, "c"}, {13, 1, "d"},
                              {14, 1, "e"}, {15, 1, "f"}, {16, 1, "g"}};
  const ConsumerMeasurement m = iv.measure(procs, 5.0);
  const auto watts = wattsOf(m);
  EXPECT_EQ(watts.size(), 2U);
  EXPECT_NEAR(watts.at(10), 0.5, 1e-12);
  EXPECT_NEAR(watts.at(12), 0.00052, 1e-12);
  ASSERT_EQ(m.groups.size(), 2U);
  EXPECT_EQ(m.groups[0].name, "a");
  EXPECT_EQ(m.groups[1].name, "c");
  EXPECT_NEAR(m.total, 0.50052, 1e-12);
}

TEST(MeasureConsumers, NothingMeasurableGivesAZeroTotal) {
  Interval iv;
  iv.add(10, 0, 0);
  const ConsumerMeasurement m = iv.measure({{10, 1, "a"}}, 1.0);
  EXPECT_TRUE(m.groups.empty());
  EXPECT_TRUE(m.watts.empty());
  EXPECT_EQ(m.total, 0.0);
}

// Groups of a chain of processes 100 <- 101 <- ... <- 100+n (each the
// parent of the next), measured at the deepest one.
std::vector<std::string> groupOfChainEnd(int length, int32_t namedPid, int32_t rootParent = 1) {
  ProcessTable procs;
  for (int i = 0; i < length; ++i) {
    const int32_t pid = 100 + i;
    procs.push_back({pid, i == 0 ? rootParent : pid - 1, "p" + std::to_string(i)});
  }
  Interval iv;
  iv.add(procs.back().pid, 0, 1'000'000'000);
  const ConsumerMeasurement m = iv.measure(procs, 1.0, {{namedPid, "App"}, {1, "launchd app"}});
  std::vector<std::string> names;
  for (const auto& g : m.groups) names.push_back(g.name);
  return names;
}

TEST(MeasureConsumers, NamesFromTheNearestApplicationWithinTwentyThreeAncestors) {
  using Names = std::vector<std::string>;
  // The process itself named.
  EXPECT_EQ(groupOfChainEnd(3, 102), Names{"App"});
  // 23 steps up is still looked up; 24 is not.
  EXPECT_EQ(groupOfChainEnd(24, 100), Names{"App"});
  EXPECT_EQ(groupOfChainEnd(25, 100), Names{"p24"});
  // An ancestor with id 1 ends the climb without being looked up.
  EXPECT_EQ(groupOfChainEnd(2, 999, 1), Names{"p1"});
}

TEST(MeasureConsumers, APidListedTwiceClimbsThroughItsFirstParent) {
  // Pid 20 appears with parents 10 and 30, both of them named applications. The climb must use the
  // first row, giving "Ten", and must not split the process into two groups.
  const ProcessTable procs = {{20, 10, "child"}, {10, 1, "x"}, {20, 30, "child"}, {30, 1, "y"}};
  Interval iv;
  iv.add(20, 0, 1'000'000'000);
  const ConsumerMeasurement m =
      iv.measure(procs, 1.0, applicationNames({app(10, "Ten"), app(30, "Thirty")}));
  ASSERT_EQ(m.groups.size(), 1U);
  EXPECT_EQ(m.groups[0].name, "Ten");
}

// Pid 11 joins its parent's application, while the two node processes have no application and
// merge by their shared process name. Pid 31 has a parent that is not in the table, which ends the
// climb and leaves it under its own name. The one-second interval and round counters keep the
// watts exact, so the pairs can be compared without a tolerance.
TEST(MeasureConsumers, GroupsSumUnderOneNameHeaviestFirst) {
  const ProcessTable procs = {{10, 1, "Slack"},  {11, 10, "Slack Helper"}, {20, 1, "node"},
                              {21, 1, "node"},   {30, 1, "rustc"},        {31, 7777, "orphan"}};
  Interval iv;
  iv.add(10, 0, 1'000'000'000).add(11, 0, 2'000'000'000);  // Slack: 3 W
  iv.add(20, 0, 1'000'000'000).add(21, 0, 1'000'000'000);  // node: 2 W
  iv.add(30, 0, 2'000'000'000);                            // rustc: 2 W, after node
  iv.add(31, 0, 500'000'000);
  const ConsumerMeasurement m = iv.measure(procs, 1.0, applicationNames({app(10, "Slack Desktop")}));
  std::vector<std::pair<std::string, double>> groups;
  for (const auto& g : m.groups) groups.emplace_back(g.name, g.watts);
  EXPECT_THAT(groups, ElementsAre(Pair("Slack Desktop", 3.0), Pair("node", 2.0),
                                  Pair("rustc", 2.0), Pair("orphan", 0.5)));
  EXPECT_DOUBLE_EQ(m.total, 7.5);
}

// Old entries do not survive on their own: pid 1 has left the table and pid 3 has no reading, so
// both go. Pid 2 is updated and pid 4 is added. storeWatts likewise replaces the whole map,
// dropping pid 1.
TEST(StoreCounters, HoldsExactlyTheReadingsTakenNow) {
  EnergyCounters counters = {{1, {10, 1}}, {2, {20, 2}}, {3, {30, 3}}};
  const ProcessTable procs = {{2, 1, "b"}, {3, 1, "c"}, {4, 1, "d"}};
  storeCounters(counters, procs, {EnergyMark{21, 2}, std::nullopt, EnergyMark{40, 4}});
  ASSERT_EQ(counters.size(), 2U);
  EXPECT_EQ(counters.at(2).nj, 21U);
  EXPECT_EQ(counters.at(4).nj, 40U);

  std::unordered_map<int32_t, double> watts = {{1, 1.0}, {2, 2.0}};
  storeWatts(watts, {{2, 2.5}, {5, 0.5}});
  EXPECT_EQ(watts, (std::unordered_map<int32_t, double>{{2, 2.5}, {5, 0.5}}));
}

TEST(ApplicationNames, LaterEntriesWinAndUnnamedOrPidlessOnesAreLeftOut) {
  const auto names = applicationNames({app(5, "First"), app(0, "No pid"), app(-3, "Negative"),
                                       app(6, std::nullopt), app(5, "Second")});
  EXPECT_EQ(names.size(), 1U);
  EXPECT_EQ(names.at(5), "Second");
}

// The controller's pass on the simulated machine.
struct TopWorld {
  // Members are initialised in declaration order, and this relies on it: startUp needs the
  // finished platform, and the Warden needs both the platform and the globals.
  explicit TopWorld(sim::Machine m) : platform(std::move(m)), g(startUp(platform)), w(platform, g) {}
  // The clock moves before the snapshot and the update, so the argument is the time since the
  // previous tick.
  void tick(milliseconds after) {
    platform.clock().sleepFor(after);
    w.updateTopConsumers(snapshot());
  }
  ProcessTable snapshot() {
    ProcessTable t;
    for (const auto& p : platform.machine().processes) t.push_back({p.pid, p.ppid, p.name});
    return t;
  }
  std::vector<std::string> visibleRows() const {
    std::vector<std::string> rows;
    for (const MenuItem& r : w.topItems) {
      // A visible row without an attributed title gets a marker prefix, so it cannot pass for a
      // correctly styled row in a comparison.
      if (!r.hidden) rows.push_back(r.attributedTitle.value_or("<plain> " + r.title));
    }
    return rows;
  }

  sim::SimPlatform platform;
  Globals g;
  Warden w;
};

sim::Process simProc(int32_t pid, int32_t ppid, std::string name, double watts) {
  sim::Process p;
  p.pid = pid;
  p.ppid = ppid;
  p.name = std::move(name);
  p.watts = watts;
  // Gives each pid its own steady start stamp, so counters match across ticks until a test changes
  // the stamp.
  p.started = 1000 + static_cast<uint64_t>(pid);
  return p;
}

// Five processes make four groups, because the helper is the editor's child: 3.00, 1.50, 0.75 and
// 0.25 W. The fourth finds no row among the three shown but still counts in the 5.50 W total.
sim::Machine fourConsumers() {
  sim::Machine m;
  m.processes = {simProc(10, 1, "Editor", 2.0), simProc(11, 10, "Editor Helper", 1.0),
                 simProc(20, 1, "cc1plus", 1.5), simProc(30, 1, "node", 0.75),
                 simProc(40, 1, "sh", 0.25)};
  m.apps = {app(10, "A Very Long Editor Name Indeed")};
  return m;
}

TEST(UpdateTopConsumers, FirstCallSamplesThenRowsShowTheThreeHeaviest) {
  TopWorld t(fourConsumers());
  // A leftover title shows that the sampling pass clears the rows as well as hiding them.
  t.w.topItems[1].title = "stale";
  t.tick(milliseconds(0));
  EXPECT_EQ(t.w.topHeader.title, "Top CPU energy: sampling" + kEllipsis);
  EXPECT_TRUE(t.visibleRows().empty());
  EXPECT_EQ(t.w.topItems[1].title, "");
  EXPECT_TRUE(t.w.top.pidWatts.empty());

  t.tick(milliseconds(2000));
  EXPECT_EQ(t.w.topHeader.title, "Top CPU energy  (5.50W of CPU across all your processes)");
  EXPECT_THAT(t.visibleRows(),
              ElementsAre("  A Very Long Editor Na" + kEllipsis + "  3.00 W",
                          "  cc1plus" + std::string(15, ' ') + "  1.50 W",
                          "  node" + std::string(18, ' ') + "  0.75 W"));
  for (const MenuItem& row : t.w.topItems) EXPECT_TRUE(row.monospaced);
  EXPECT_EQ(t.w.top.pidWatts.size(), 5U);
  EXPECT_NEAR(t.w.top.pidWatts.at(11), 1.0, 1e-6);
}

TEST(UpdateTopConsumers, ShortIntervalsOnlyMoveTheBaseline) {
  TopWorld t(fourConsumers());
  t.tick(milliseconds(0));
  t.tick(milliseconds(1000));
  const std::string header = t.w.topHeader.title;
  const auto rows = t.visibleRows();
  const auto watts = t.w.top.pidWatts;

  // A process that appears now is first read by a call 0.3 s later, which
  // shows nothing new...
  t.platform.machine().processes.push_back(simProc(50, 1, "late", 4.0));
  // The short call must store counters and time together. If it moved the time alone, pid 10 would
  // later show 2.6 J over 1.0 s, or 2.6 W, instead of 2.0 W.
  t.tick(milliseconds(300));
  EXPECT_EQ(t.w.topHeader.title, header);
  EXPECT_EQ(t.visibleRows(), rows);
  EXPECT_EQ(t.w.top.pidWatts, watts);
  EXPECT_EQ(t.w.top.lastEnergyAt, t.platform.clock().now());
  // ...but its counter is the baseline of the next interval, which measures it.
  t.tick(milliseconds(1000));
  EXPECT_NEAR(t.w.top.pidWatts.at(50), 4.0, 1e-6);
  EXPECT_NEAR(t.w.top.pidWatts.at(10), 2.0, 1e-6);
}

TEST(UpdateTopConsumers, AReusedPidIsSkippedForOneIntervalThenMeasured) {
  TopWorld t(fourConsumers());
  t.tick(milliseconds(0));
  t.tick(milliseconds(1000));
  // A changed start stamp under the same pid stands for a new process. The next tick cannot
  // compare across it but stores the new stamp, so the tick after that measures 1.5 W again.
  t.platform.machine().process(20)->started += 1;
  t.tick(milliseconds(1000));
  EXPECT_EQ(t.w.top.pidWatts.count(20), 0U);
  t.tick(milliseconds(1000));
  EXPECT_NEAR(t.w.top.pidWatts.at(20), 1.5, 1e-6);
}

// A measured zero differs from having no baseline: the header leaves its sampling text and shows
// 0.00W, while the rows stay hidden without attributed titles.
TEST(UpdateTopConsumers, NothingMeasurableHidesEveryRow) {
  sim::Machine m;
  m.processes = {simProc(10, 1, "idle", 0.0)};
  TopWorld t(std::move(m));
  t.tick(milliseconds(0));
  t.tick(milliseconds(1000));
  EXPECT_EQ(t.w.topHeader.title, "Top CPU energy  (0.00W of CPU across all your processes)");
  EXPECT_TRUE(t.visibleRows().empty());
  for (const MenuItem& row : t.w.topItems) EXPECT_FALSE(row.attributedTitle);
}

}  // namespace
}  // namespace ww
