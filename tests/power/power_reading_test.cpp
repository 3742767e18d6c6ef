/*
 * Checks how raw battery, summary and charger values become the figures of a power reading. Each
 * test fills a Machine with just the entries it needs, hands it to a SimPlatform, and runs
 * readPower or one of the narrower readers on platform.power(). Several tables put a value of the
 * wrong type under a key, which has to count as missing rather than be converted. Where a narrower
 * reader has its own result, some tests also check that readPower carries the same value. The last
 * test covers the duration text and needs no machine.
 */
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"
#include "power/hm.h"
#include "power/readers.h"

namespace ww {
namespace {

using sim::Machine;
using sim::SimPlatform;

// Taking an initializer_list lets the case tables write a dictionary as nested braces, and an
// empty pair of braces as an empty dictionary.
Value source(std::initializer_list<std::pair<const std::string, Value>> items) {
  return Value::dict(items);
}

// A plain battery: 12 V, no current, no telemetry, no charger, no summary.
Machine bareBattery() {
  // The summary and the charger are cleared explicitly, so that a test sees only what it adds.
  // Voltage is in millivolts and currents are in milliamperes: 1000 mA at 12000 mV gives 12 W.
  Machine m;
  m.battery = {{"Voltage", Value(12000)}};
  m.powerSources = std::nullopt;
  m.adapter = std::nullopt;
  return m;
}

// Takes the machine by value, so a test can go on changing its own copy and read again. The
// platform lives only for this call; the result is returned by value.
std::optional<Power> readFrom(Machine m) {
  SimPlatform platform(std::move(m));
  return readPower(platform.power());
}

// ---- current, watts and direction -----------------------------------------

struct CurrentCase {
  // One row of currents and the figures expected from them. An empty `instant` or `amperage`
  // leaves its key out of the battery dictionary, which is not the same as storing zero.
  const char* what;
  int64_t voltage;
  std::optional<Value> instant;
  std::optional<Value> amperage;
  double batteryW;
  bool charging;
  int64_t raw;
  int64_t drawMA;
};

// Watts are mA times mV over a million: -1500 * 12600 / 1e6 = -18.9, negative while discharging.
// InstantAmperage wins whenever it is a number, even 0 beside an Amperage of 700. A double is
// truncated before multiplying, so 1500.9 mA at 10 V gives 15.0 W, not 15.009. Zero current is not
// charging.
TEST(ReadPower, CurrentGivesSignedWattsDirectionAndMagnitude) {
  const CurrentCase cases[] = {
      {"discharging", 12600, Value(-1500), std::nullopt, -18.9, false, -1500, 1500},
      {"no current", 12600, Value(0), Value(700), 0.0, false, 0, 0},
      {"Amperage when InstantAmperage is missing", 12000, std::nullopt, Value(2000), 24.0, true,
       2000, 2000},
      {"Amperage when InstantAmperage is not a number", 12000, Value("fast"), Value(-500), -6.0,
       false, -500, 500},
      {"both currents missing", 12000, std::nullopt, std::nullopt, 0.0, false, 0, 0},
      {"both currents of another type", 12000, Value(true), Value("x"), 0.0, false, 0, 0},
      {"a current given as a double is truncated", 10000, Value(1500.9), std::nullopt, 15.0, true,
       1500, 1500},
  };
  for (const auto& c : cases) {
    Machine m = bareBattery();
    m.battery["Voltage"] = Value(c.voltage);
    if (c.instant) m.battery["InstantAmperage"] = *c.instant;
    if (c.amperage) m.battery["Amperage"] = *c.amperage;
    const auto p = readFrom(m);
    ASSERT_TRUE(p.has_value()) << c.what;
    EXPECT_DOUBLE_EQ(p->batteryW, c.batteryW) << c.what;
    EXPECT_DOUBLE_EQ(p->watts, std::abs(c.batteryW)) << c.what;
    EXPECT_EQ(p->charging, c.charging) << c.what;
    EXPECT_EQ(p->raw, c.raw) << c.what;
    EXPECT_EQ(p->drawMA, c.drawMA) << c.what;
  }
}

// The magnitude of the lowest int64_t is one more than the type can hold, so negating it would
// overflow. drawMA has to stop at the maximum while raw keeps the exact value.
TEST(ReadPower, MostNegativeCurrentSaturatesItsMagnitude) {
  Machine m = bareBattery();
  m.battery["InstantAmperage"] = Value(std::numeric_limits<int64_t>::min());
  const auto p = readFrom(m);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->raw, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(p->drawMA, std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(p->charging);
}

// Without a battery or a numeric voltage there is no reading at all, rather than one filled with
// zeros. Each machine starts from the default one and loses a single requirement.
TEST(ReadPower, AbsentWithoutBatteryServiceOrVoltage) {
  Machine none = sim::defaultMachine();
  none.hasBattery = false;
  EXPECT_FALSE(readFrom(none).has_value());

  Machine noVoltage = sim::defaultMachine();
  noVoltage.battery.erase("Voltage");
  EXPECT_FALSE(readFrom(noVoltage).has_value());

  Machine textVoltage = sim::defaultMachine();
  textVoltage.battery["Voltage"] = Value("12.6 V");
  EXPECT_FALSE(readFrom(textVoltage).has_value());
}

// Counts what a reading asks of the source.
struct CountingSource : PowerSource {
  // Keeps a reference only, so the wrapped source must outlive this object. In the initializer the
  // first `inner` is the member and the second the parameter.
  explicit CountingSource(PowerSource& inner) : inner(inner) {}
  PowerReadings read() override {
    ++reads;
    return inner.read();
  }
  std::optional<BatteryReading> readBattery() override {
    ++batteryReads;
    return inner.readBattery();
  }
  PowerSource& inner;
  int reads = 0;
  int batteryReads = 0;
};

// Everything in the result must come from a single read(), so that the fields describe the same
// moment. A second query, or a separate readBattery(), would show in the counts.
TEST(ReadPower, OneReadingOfTheSourceAnswersEveryStep) {
  SimPlatform platform(sim::defaultMachine());
  CountingSource source(platform.power());
  const auto power = readPower(source);
  ASSERT_TRUE(power);
  EXPECT_EQ(source.reads, 1);
  EXPECT_EQ(source.batteryReads, 0);
  // The same figures as the reading itself gives.
  EXPECT_EQ(readPower(platform.power().read()), power);
}

TEST(ReadPower, CapacityIsRawValueOrZero) {
  Machine m = bareBattery();
  EXPECT_EQ(readFrom(m)->capacityMAh, 0);
  m.battery["AppleRawCurrentCapacity"] = Value(3976);
  EXPECT_EQ(readFrom(m)->capacityMAh, 3976);
  // Replaces the number set above with text. The digits are not parsed, so the capacity falls back
  // to 0.
  m.battery["AppleRawCurrentCapacity"] = Value("3976");
  EXPECT_EQ(readFrom(m)->capacityMAh, 0);
}

// ---- system load ------------------------------------------------------------

struct LoadCase {
  // One row of the balance between charger, battery and load. At 10 V, 100 mA make 1 W, so the
  // currents convert at a glance.
  const char* what;
  int64_t currentMA;                 // at 10 V
  std::optional<int64_t> adapterMW;  // telemetry "SystemPowerIn"; nothing: no telemetry
  double systemLoadW;
};

// The load is what the adapter puts in minus what the battery takes: 60 - 20 = 40 W while
// charging, 30 - (-10) = 40 W while discharging. Without telemetry the input counts as 0, leaving
// the battery's discharge alone. A charge rate above the input, 10 - 20, gives 0 instead of a
// negative load.
TEST(ReadPower, SystemLoadIsAdapterInputMinusBatteryNeverNegative) {
  const LoadCase cases[] = {
      {"no telemetry, discharging 10 W", -1000, std::nullopt, 10.0},
      {"no telemetry, charging 5 W", 500, std::nullopt, 0.0},
      {"adapter 60 W, charging 20 W", 2000, 60000, 40.0},
      {"adapter 30 W, discharging 10 W", -1000, 30000, 40.0},
      {"adapter 10 W, charging 20 W", 2000, 10000, 0.0},
  };
  for (const auto& c : cases) {
    Machine m = bareBattery();
    m.battery["Voltage"] = Value(10000);
    m.battery["InstantAmperage"] = Value(c.currentMA);
    if (c.adapterMW) {
      m.battery["PowerTelemetryData"] = source({{"SystemPowerIn", Value(*c.adapterMW)}});
    }
    const auto p = readFrom(m);
    ASSERT_TRUE(p.has_value()) << c.what;
    EXPECT_DOUBLE_EQ(p->systemLoadW, c.systemLoadW) << c.what;
    // The telemetry is present in the result exactly when the battery reported it, so a missing
    // one can be told from an input of zero.
    EXPECT_EQ(p->tel.has_value(), c.adapterMW.has_value()) << c.what;
  }
}

// ---- power-source summary ---------------------------------------------------

TEST(SystemPower, PercentFromCurrentAndMaximumTruncated) {
  struct Case {
    std::optional<int64_t> current;
    std::optional<int64_t> max;
    int pct;
  };
  const Case cases[] = {
      {150, 100, 150},  // not clamped
      {50, 0, 50},      // no maximum: the current capacity itself
      {50, -3, 50},
      {1, 3, 33},
      {2, 3, 66},
      {29, 100, 29},    // whole percentages stay whole
      {57, 100, 57},
      {58, 100, 58},
      {80, 100, 80},
      {2485, 4970, 50},
      {std::nullopt, 100, 0},
      {42, std::nullopt, 42},  // maximum defaults to 100
      {std::nullopt, std::nullopt, 0},
      {int64_t{1} << 40, 100, INT_MAX},  // saturates instead of overflowing
      {-(int64_t{1} << 40), 0, INT_MIN},
  };
  for (const auto& c : cases) {
    Value::Dict d;
    if (c.current) d["Current Capacity"] = Value(*c.current);
    if (c.max) d["Max Capacity"] = Value(*c.max);
    Machine m = bareBattery();
    m.powerSources = std::vector<std::optional<Value>>{Value(d)};
    SimPlatform platform(m);
    const auto s = systemPower(platform.power());
    ASSERT_TRUE(s.has_value());
    // In the failure message -1 stands for a capacity that was not reported.
    EXPECT_EQ(s->pct, c.pct) << (c.current ? *c.current : -1) << "/" << (c.max ? *c.max : -1);
  }
}

// Zero, negative and non-numeric estimates all mean that there is none, and one too large for an
// int stops at INT_MAX. Both keys get the same value, so a single table checks both directions,
// first in the summary and then through readPower.
TEST(SystemPower, EstimatesOnlyWhenAboveZero) {
  struct Case {
    std::optional<Value> reported;
    std::optional<int> minutes;
  };
  const Case cases[] = {
      {Value(-1), std::nullopt}, {Value(0), std::nullopt}, {Value(1), 1},
      {Value(135), 135},         {std::nullopt, std::nullopt}, {Value("135"), std::nullopt},
      {Value(int64_t{1} << 40), INT_MAX},
  };
  for (const auto& c : cases) {
    Value::Dict d;
    if (c.reported) {
      d["Time to Empty"] = *c.reported;
      d["Time to Full Charge"] = *c.reported;
    }
    Machine m = bareBattery();
    m.powerSources = std::vector<std::optional<Value>>{Value(d)};
    SimPlatform platform(m);
    const auto s = systemPower(platform.power());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->minutes, c.minutes);
    EXPECT_EQ(s->toFull, c.minutes);
    const auto p = readPower(platform.power());
    EXPECT_EQ(p->minutesRemaining, c.minutes);
    EXPECT_EQ(p->minutesToFull, c.minutes);
  }
}

// The two flags want opposite types: low power mode only the integer 1, charging only a Boolean
// true. The state must match "AC Power" letter for letter, so other casing counts as not attached.
TEST(SystemPower, FlagsNeedTheExactValueAndType) {
  struct Case {
    const char* what;
    Value::Dict d;
    bool lpm;
    bool ac;
    bool charging;
  };
  const Case cases[] = {
      {"nothing reported", {}, false, false, false},
      {"LPM 1", {{"LPM Active", Value(1)}}, true, false, false},
      {"LPM 2", {{"LPM Active", Value(2)}}, false, false, false},
      {"LPM as Boolean", {{"LPM Active", Value(true)}}, false, false, false},
      {"on AC", {{"Power Source State", Value("AC Power")}}, false, true, false},
      {"on battery", {{"Power Source State", Value("Battery Power")}}, false, false, false},
      {"AC in other case", {{"Power Source State", Value("ac power")}}, false, false, false},
      {"charging flag", {{"Is Charging", Value(true)}}, false, false, true},
      {"charging as integer", {{"Is Charging", Value(1)}}, false, false, false},
  };
  for (const auto& c : cases) {
    Machine m = bareBattery();
    m.powerSources = std::vector<std::optional<Value>>{Value(c.d)};
    SimPlatform platform(m);
    const auto s = systemPower(platform.power());
    ASSERT_TRUE(s.has_value()) << c.what;
    EXPECT_EQ(s->lpm, c.lpm) << c.what;
    EXPECT_EQ(s->ac, c.ac) << c.what;
    EXPECT_EQ(s->charging, c.charging) << c.what;
  }
}

// Entries that are empty or not dictionaries are skipped. The first dictionary then supplies every
// field, and the later one with 12 is neither merged nor preferred.
TEST(SystemPower, FirstSourceWithADescriptionWins) {
  Machine m = bareBattery();
  m.powerSources = std::vector<std::optional<Value>>{
      std::nullopt,
      Value("not a dictionary"),
      source({{"Current Capacity", Value(61)}, {"Power Source State", Value("AC Power")}}),
      source({{"Current Capacity", Value(12)}}),
  };
  SimPlatform platform(m);
  const auto s = systemPower(platform.power());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->pct, 61);
  EXPECT_TRUE(s->ac);
}

// Three ways to have no summary: no list at all, an empty list, and a list without a single
// dictionary. Each must give an absent result, not a summary of zeros.
TEST(SystemPower, AbsentWithoutAnyDescription) {
  for (const auto& list : std::vector<std::optional<std::vector<std::optional<Value>>>>{
           std::nullopt,
           std::vector<std::optional<Value>>{},
           std::vector<std::optional<Value>>{std::nullopt, Value(3)},
       }) {
    Machine m = bareBattery();
    m.powerSources = list;
    SimPlatform platform(m);
    EXPECT_FALSE(systemPower(platform.power()).has_value());
  }
}

// The battery dictionary and the summary are separate inputs. Losing the summary leaves its own
// fields at zero, false or empty, while current, direction, capacity and watts still come from the
// battery.
TEST(ReadPower, WithoutSummaryCurrentFieldsAreStillFilled) {
  Machine m = bareBattery();
  m.battery["InstantAmperage"] = Value(1000);
  m.battery["AppleRawCurrentCapacity"] = Value(2000);
  const auto p = readFrom(m);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->pct, 0);
  EXPECT_FALSE(p->minutesRemaining.has_value());
  EXPECT_FALSE(p->minutesToFull.has_value());
  EXPECT_FALSE(p->lpmActive);
  EXPECT_FALSE(p->acAttached);
  EXPECT_TRUE(p->charging);
  EXPECT_EQ(p->drawMA, 1000);
  EXPECT_EQ(p->capacityMAh, 2000);
  EXPECT_DOUBLE_EQ(p->batteryW, 12.0);
}

TEST(ReadPower, SummaryFieldsReachTheSnapshot) {
  Machine m = bareBattery();
  m.battery["InstantAmperage"] = Value(-500);
  // The two estimates differ, so swapped fields would show up in the checks below.
  m.powerSources = std::vector<std::optional<Value>>{source({
      {"Current Capacity", Value(73)},
      {"Is Charging", Value(true)},  // not used: the sign of the current decides
      {"Time to Empty", Value(200)},
      {"Time to Full Charge", Value(45)},
      {"LPM Active", Value(1)},
      {"Power Source State", Value("AC Power")},
  })};
  const auto p = readFrom(m);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->pct, 73);
  EXPECT_EQ(p->minutesRemaining, 200);
  EXPECT_EQ(p->minutesToFull, 45);
  EXPECT_TRUE(p->lpmActive);
  EXPECT_TRUE(p->acAttached);
  EXPECT_FALSE(p->charging);
}

// ---- charger ------------------------------------------------------------------

TEST(ReadAdapter, NeedsAnIntegerRatingAndDefaultsTheDescription) {
  struct Case {
    const char* what;
    std::optional<Value> details;
    std::optional<Adapter> adapter;
  };
  const Case cases[] = {
      {"rating and description", source({{"Watts", Value(96)}, {"Description", Value("usb-c")}}),
       Adapter{96, "usb-c"}},
      {"rating only", source({{"Watts", Value(96)}}), Adapter{96, "charger"}},
      {"description not a string", source({{"Watts", Value(61)}, {"Description", Value(7)}}),
       Adapter{61, "charger"}},
      {"description only", source({{"Description", Value("usb-c")}}), std::nullopt},
      {"rating as text", source({{"Watts", Value("96")}}), std::nullopt},
      {"no charger", std::nullopt, std::nullopt},
      {"details not a dictionary", Value::array({Value(96)}), std::nullopt},
  };
  for (const auto& c : cases) {
    Machine m = bareBattery();
    m.adapter = c.details;
    SimPlatform platform(m);
    EXPECT_EQ(readAdapter(platform.power()), c.adapter) << c.what;
    // readPower must carry the same adapter. Dereferencing is fine here because bareBattery always
    // has a voltage.
    EXPECT_EQ(readPower(platform.power())->adapter, c.adapter) << c.what;
  }
}

// ---- hold code ----------------------------------------------------------------

TEST(NotChargingReason, CodeOrZero) {
  struct Case {
    const char* what;
    std::optional<Value> chargerData;
    int64_t code;
  };
  const Case cases[] = {
      {"no charger data", std::nullopt, 0},
      {"charger data not a dictionary", Value(4660), 0},
      {"no code", source({}), 0},
      {"code of another type", source({{"NotChargingReason", Value("4660")}}), 0},
      {"code", source({{"NotChargingReason", Value(4660)}}), 4660},
      {"negative code passed on", source({{"NotChargingReason", Value(-2)}}), -2},
      {"wide code", source({{"NotChargingReason", Value(int64_t{0x123456789A})}}), 0x123456789A},
  };
  for (const auto& c : cases) {
    Machine m = bareBattery();
    if (c.chargerData) m.battery["ChargerData"] = *c.chargerData;
    SimPlatform platform(m);
    EXPECT_EQ(notChargingReason(platform.power()), c.code) << c.what;
    EXPECT_EQ(readPower(platform.power())->holdReason, c.code) << c.what;
  }
  // Without a battery readPower gives nothing, so only the direct reader is checked, and it still
  // answers 0.
  Machine none = bareBattery();
  none.hasBattery = false;
  SimPlatform platform(none);
  EXPECT_EQ(notChargingReason(platform.power()), 0);
}

// ---- durations ------------------------------------------------------------------

TEST(Hm, MinutesUnderAnHourHoursWithTwoDigitMinutesAfter) {
  const std::pair<int, const char*> cases[] = {
      {0, "0m"},         {1, "1m"},           {45, "45m"},           {59, "59m"},
      {60, "1h 00m"},    {61, "1h 01m"},      {135, "2h 15m"},       {160, "2h 40m"},
      {600, "10h 00m"},  {6039, "100h 39m"},  {-5, "-5m"},           {-120, "-120m"},
      {INT_MAX, "35791394h 07m"},             {INT_MIN, "-2147483648m"},
  };
  for (const auto& [minutes, text] : cases) EXPECT_EQ(hm(minutes), text) << minutes;
}

}  // namespace
}  // namespace ww
