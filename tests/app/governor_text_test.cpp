/*
 * Pins the exact wording of the status lines for throttling and for Match Charger, and the choice
 * of a BandKind from a BandMechanism. The first two tests pass plain values to one function at a
 * time. The last builds Power and DutyState values, turns them into a state with chargerMatchState
 * and formats that with chargerMatchStatus, so a change in either step shows up as a different
 * string.
 */
#include "app/governor_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "proc_ids.h"

namespace ww {
namespace {

TEST(GovernorTexts, Lines) {
  struct Case {
    BandKind kind;
    size_t count;
    const char* line;
  };
  const Case cases[] = {
      {BandKind::kEfficiencyCores, 1, "Throttled to E-cores: 1 processes"},
      {BandKind::kEfficiencyCores, 0, "Throttled to E-cores: 0 processes"},
      {BandKind::kCpuBudget, 3, "Throttled to a CPU budget: 3 processes"},
      {BandKind::kPriority, 12, "Throttled to low priority: 12 processes"},
  };
  for (const Case& c : cases) EXPECT_EQ(ecoStatus(c.count, c.kind), c.line);
  EXPECT_EQ(ecoDryRunStatus(12), "Would throttle: 12 processes (dry run)");
  EXPECT_EQ(matchDryRunStatus(0), "Match Charger: would consider 0 processes (dry run)");
  EXPECT_STREQ(kIdleStatus, "Idle \xE2\x80\x94 nothing throttled");
}

TEST(GovernorTexts, BandKindNamesWhatTheBandDoes) {
  struct Case {
    BandMechanism mechanism;
    BandKind kind;
  };
  // The last member wins: when it is true the kind is kEfficiencyCores whatever the first one
  // says. Only when it is false does the first choose between kCpuBudget and kPriority.
  const Case cases[] = {
      {{true, "CPU budget", std::nullopt, true}, BandKind::kEfficiencyCores},
      {{false, "priority only", std::nullopt, true}, BandKind::kEfficiencyCores},
      {{true, "CPU budget", std::nullopt, false}, BandKind::kCpuBudget},
      {{false, "priority only", std::nullopt, false}, BandKind::kPriority},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mechanism.description);
    EXPECT_EQ(bandKindOf(c.mechanism), c.kind);
  }
}

TEST(ChargerMatchStatus, Lines) {
  Power ac;
  ac.acAttached = true;
  ac.adapter = Adapter{60, "pd"};
  // Keeps the adapter of ac, so its idle line shows that missing AC power is reported even when a
  // rating is known.
  Power battery = ac;
  battery.acAttached = false;
  Power noAdapter = ac;
  noAdapter.adapter.reset();

  // Leaves effectiveCap alone, so the 60 W adapter gives a 55W cap without "(auto)".
  DutyState half;
  half.duty = 0.5;
  half.dutySet = unstamped({1, 2, 3});
  DutyState saturated;
  saturated.duty = 1.0;
  saturated.effectiveCap = 49.2;
  saturated.dutySet = unstamped({1, 2, 3, 4, 5});

  struct Case {
    std::optional<Power> power;
    DutyState state;
    double load;
    std::string expected;
  };
  const std::string dot = "  \xC2\xB7  ";
  // Loads print with one decimal and caps with none: 55.04 becomes 55.0W and 49.2 becomes 49W. At
  // 55.04 the load is above 49.2 + 1 = 50.2 at full duty, which adds the recruiting note.
  const Case cases[] = {
      {std::nullopt, half, 40, "Match Charger: idle \xE2\x80\x94 only acts on AC power"},
      {battery, half, 40, "Match Charger: idle \xE2\x80\x94 only acts on AC power"},
      {noAdapter, half, 40,
       "Match Charger: charger rating unknown \xE2\x80\x94 set it under Charger rating"},
      {ac, half, 40, "Match Charger: 40.0W of 55W cap" + dot + "50% duty on 3 procs"},
      {ac, saturated, 55.04,
       "Match Charger: 55.0W of 49W cap (auto)" + dot +
           "100% duty on 5 procs  (saturated \xE2\x80\x94 recruiting)"},
      // cap + 1 W is not below the load: not saturated
      {ac, saturated, 50.2, "Match Charger: 50.2W of 49W cap (auto)" + dot + "100% duty on 5 procs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(chargerMatchStatus(chargerMatchState(c.power, c.state, c.load)), c.expected);
  }
}

}  // namespace
}  // namespace ww
