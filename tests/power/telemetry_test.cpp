/*
 * Checks how a power telemetry record is read from the battery's properties and how a fresh record
 * is told from a repeated one. The reading tests build a simulated machine around one
 * PowerTelemetryData value and look at the Telemetry that readTelemetry returns. The publication
 * tests feed readings to isNewPublication in sequence; it compares each seq with a remembered one
 * that the caller owns and that it updates in place, so the order of calls matters.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"
#include "power/telemetry.h"

namespace ww {
namespace {

using sim::Machine;
using sim::SimPlatform;

// Without data the PowerTelemetryData key is left out altogether, which is a different case from
// an empty dictionary. With hasBattery false the key is still set, so that flag alone decides the
// outcome.
std::optional<Telemetry> readWith(std::optional<Value> data, bool hasBattery = true) {
  Machine m;
  m.hasBattery = hasBattery;
  if (data) m.battery["PowerTelemetryData"] = *data;
  SimPlatform platform(m);
  return readTelemetry(platform.power());
}

TEST(ReadTelemetry, ScalesMilliUnitsAndKeepsTheCount) {
  const auto t = readWith(Value::dict({
      {"SystemLoad", Value(37580)},
      {"BatteryPower", Value(-10080)},
      {"SystemPowerIn", Value(61234)},
      {"SystemVoltageIn", Value(20150)},
      {"SystemCurrentIn", Value(3039)},
      {"SystemLoadAccumulatorCount", Value(int64_t{123456789012})},
  }));
  ASSERT_TRUE(t.has_value());
  // Each quantity is divided by 1000, so 37580 becomes 37.58, and the sign survives: -10080
  // becomes -10.08. The accumulator count is taken unscaled and needs 64 bits.
  EXPECT_DOUBLE_EQ(t->systemLoad, 37.58);
  EXPECT_DOUBLE_EQ(t->battery, -10.08);
  EXPECT_DOUBLE_EQ(t->adapterIn, 61.234);
  EXPECT_DOUBLE_EQ(t->vin, 20.15);
  EXPECT_DOUBLE_EQ(t->iin, 3.039);
  EXPECT_EQ(t->seq, 123456789012);
}

TEST(ReadTelemetry, MissingOrMistypedEntriesAreZero) {
  // The voltage is a string and reads as 0, yet the input still counts as reported because other
  // input entries are numbers.
  const auto noLoad = readWith(Value::dict({
      {"SystemPowerIn", Value(30000)},
      {"SystemVoltageIn", Value("20 V")},
      {"SystemCurrentIn", Value(1500)},
      {"SystemLoadAccumulatorCount", Value(9)},
  }));
  ASSERT_TRUE(noLoad.has_value());
  // The record says which of the load and the input were reported at all.
  EXPECT_EQ(*noLoad, (Telemetry{0, 0, 30.0, 0, 1.5, 9, /*hasLoad=*/false, /*hasInput=*/true}));

  const auto empty = readWith(Value::dict({}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, (Telemetry{0, 0, 0, 0, 0, 0, false, false}));
}

TEST(ReadTelemetry, AbsentWithoutDictionaryOrBattery) {
  EXPECT_FALSE(readWith(std::nullopt).has_value());
  EXPECT_FALSE(readWith(Value(5)).has_value());
  EXPECT_FALSE(readWith(Value::array({Value(1)})).has_value());
  // The dictionary here is well formed; the missing battery alone makes the result absent.
  EXPECT_FALSE(readWith(Value::dict({{"SystemLoad", Value(1000)}}), false).has_value());
}

Telemetry withSeq(int64_t seq) {
  Telemetry t;
  t.seq = seq;
  return t;
}

TEST(NewPublication, OnlyAChangedOrFirstSeqCounts) {
  struct Case {
    const char* what;
    std::optional<int64_t> remembered;
    std::vector<std::optional<int64_t>> readings;  // nothing: a reading without telemetry
    std::vector<bool> isNew;
    std::optional<int64_t> rememberedAfter;
  };
  // A seq is new when it differs from the remembered one, not when it is larger: 3 after 9 counts.
  // An empty memory differs from every seq, including 0, so three readings of 0 give true, false,
  // false.
  const Case cases[] = {
      {"7, 7, 8", std::nullopt, {7, 7, 8}, {true, false, true}, 8},
      {"first reading is new whatever its seq", std::nullopt, {0}, {true}, 0},
      {"primed with the opening reading", 7, {7, 7, 9}, {false, false, true}, 9},
      {"a smaller seq is new too", 9, {3}, {true}, 3},
      {"count never reported", std::nullopt, {0, 0, 0}, {true, false, false}, 0},
      {"no telemetry changes nothing", std::nullopt,
       {std::nullopt, 4, std::nullopt, 4}, {false, true, false, false}, 4},
      {"no telemetry keeps the remembered seq", 5, {std::nullopt}, {false}, 5},
  };
  for (const auto& c : cases) {
    std::optional<int64_t> remembered = c.remembered;
    for (size_t i = 0; i < c.readings.size(); ++i) {
      std::optional<Telemetry> reading;
      // A missing entry leaves the reading empty, which must return false and leave the remembered
      // seq alone, so the second 4 in the null, 4, null, 4 case is still a repeat.
      if (c.readings[i]) reading = withSeq(*c.readings[i]);
      EXPECT_EQ(isNewPublication(remembered, reading), c.isNew[i]) << c.what << " #" << i;
    }
    EXPECT_EQ(remembered, c.rememberedAfter) << c.what;
  }
}

TEST(NewPublication, FollowsTheGaugeThroughReadTelemetry) {
  SimPlatform platform(sim::defaultMachine());
  std::optional<int64_t> seen;
  EXPECT_TRUE(isNewPublication(seen, readTelemetry(platform.power())));
  EXPECT_FALSE(isNewPublication(seen, readTelemetry(platform.power())));
  // The whole dictionary is replaced while the platform stays in use, so the next read has to pick
  // up the machine's current state and its count of 2.
  platform.machine().battery["PowerTelemetryData"] =
      Value::dict({{"SystemLoad", Value(30000)}, {"SystemLoadAccumulatorCount", Value(2)}});
  EXPECT_TRUE(isNewPublication(seen, readTelemetry(platform.power())));
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace ww
