// The menu's power lines: the text builders over plain readings, and the
// power tick on the simulated machine.
#include <cmath>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/power_status.h"
#include "app/warden.h"
#include "platform/dictionary/system_texts.h"
#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

// A reading on battery: 12 V, 1000 mA out of the battery, 3000 mAh left.
Power onBattery() {
  // The signed fields batteryW and raw are negative while the battery supplies power; watts and
  // drawMA hold the same quantities as magnitudes. A test that changes one of a pair must change
  // the other itself if the line under test reads both.
  Power p;
  p.pct = 80;
  p.batteryW = -12.0;
  p.watts = 12.0;
  p.raw = -1000;
  p.drawMA = 1000;
  p.capacityMAh = 3000;
  return p;
}

// A reading on AC with a 30 W charger and gauge telemetry.
Power onAC(double batteryW) {
  // Starts from the battery reading, so raw and drawMA keep their 1000 mA whatever batteryW is
  // passed. The AC lines tested with it are built from watts.
  Power p = onBattery();
  p.acAttached = true;
  p.batteryW = batteryW;
  p.watts = batteryW < 0 ? -batteryW : batteryW;
  // Exactly 0 W counts as not charging, which gives the idle cases their reading.
  p.charging = batteryW > 0;
  p.adapter = Adapter{30, "pd charger"};
  Telemetry t;
  t.adapterIn = 27.5;
  // The doubles nearest to 20.15 and 1.365 lie just below those decimals, so the expected texts
  // show 20.1V and 1.36A rather than values rounded up.
  t.vin = 20.15;
  t.iin = 1.365;
  t.seq = 7;
  p.tel = t;
  // The battery's share is subtracted with its sign: 5 W going in leaves 22.5 W for the system,
  // while -2 W coming out makes it 29.5 W.
  p.systemLoadW = 27.5 - batteryW;
  return p;
}

const PlatformTexts kTexts = dict::firstSystemTexts();  // the system the program was made for

// One input reading and the text it must give. Suites that test two lines at once join them with "
// | " in the expected text.
struct LineCase {
  const char* name;
  Power power;
  std::string expected;
};

// GoogleTest uses this as part of the test's name, so case names must be unique within a suite and
// made of letters, digits or underscores.
std::string caseName(const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; }

// ---- battery line ----

class BatteryLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(BatteryLine, Text) { EXPECT_EQ(batteryLine(GetParam().power), GetParam().expected); }

// Takes the reading by value and returns the edited copy, so a case can state its one difference
// from a base reading inside the table.
Power with(Power p, auto change) {
  change(p);
  return p;
}

// On battery, plain discharging adds no suffix. On AC, the suffix is chosen in order: more than
// 0.1 W flowing out (-0.11 does, -0.1 does not), then charging, then not charging. Low Power Mode
// is appended after whatever suffix was chosen, and a percentage of 104 is shown as it is, not
// limited to 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryLine,
    ::testing::Values(
        LineCase{"OnBatteryNoSuffix", onBattery(), "Battery: 80%"},
        LineCase{"OnBatteryCharging", with(onBattery(), [](Power& p) { p.charging = true; }),
                 "Battery: 80% \u2014 charging"},
        LineCase{"OnACCharging", onAC(5.0), "Battery: 80% \u2014 charging"},
        LineCase{"OnACDischarging", onAC(-0.11), "Battery: 80% \u2014 AC attached, discharging"},
        // Exactly -0.1 W does not count as discharging.
        LineCase{"OnACAtDeadband", onAC(-0.1), "Battery: 80% \u2014 AC attached, not charging"},
        LineCase{"OnACIdle", onAC(0.0), "Battery: 80% \u2014 AC attached, not charging"},
        // Discharging on AC wins over the charging flag.
        LineCase{"DischargingBeatsCharging",
                 with(onAC(-3.0), [](Power& p) { p.charging = true; }),
                 "Battery: 80% \u2014 AC attached, discharging"},
        LineCase{"LowPowerMode", with(onBattery(), [](Power& p) { p.lpmActive = true; }),
                 "Battery: 80%   \u00B7   Low Power Mode ON"},
        LineCase{"LowPowerModeAfterSuffix",
                 with(onAC(-3.0), [](Power& p) { p.lpmActive = true; }),
                 "Battery: 80% \u2014 AC attached, discharging   \u00B7   Low Power Mode ON"},
        LineCase{"PercentAbove100", with(onBattery(), [](Power& p) { p.pct = 104; }),
                 "Battery: 104%"}),
    caseName);

// ---- time and draw lines on battery ----

class BatteryTimeLines : public ::testing::TestWithParam<LineCase> {};

// Both lines are built from the same reading but from different fields: the first from the
// system's minutes, the second from capacity and draw. Joining them shows that a missing value in
// one does not disturb the other.
TEST_P(BatteryTimeLines, Text) {
  const Power& p = GetParam().power;
  EXPECT_EQ(timeRemainingLine(p, kTexts) + " | " + drawProjectionLine(p), GetParam().expected);
}

// The base reading projects 3000 mAh * 60 / 1000 mA = 180 minutes, shown as 3h 00m. Times under an
// hour drop the hour part, as 45m does.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryTimeLines,
    ::testing::Values(
        LineCase{"NoEstimate", onBattery(),
                 "Time remaining: calculating\u2026 | At current 12.0W draw: 3h 00m"},
        LineCase{"Estimate", with(onBattery(), [](Power& p) { p.minutesRemaining = 45; }),
                 "Time remaining: 45m (macOS estimate) | At current 12.0W draw: 3h 00m"},
        LineCase{"NoDraw",
                 with(onBattery(),
                      [](Power& p) {
                        // A draw of 0 cannot be divided by, so a dash replaces the projection and
                        // the wattage is left out too.
                        p.drawMA = 0;
                        // 125 minutes is 2h 05m: minutes after an hour part are padded to two
                        // digits.
                        p.minutesRemaining = 125;
                      }),
                 "Time remaining: 2h 05m (macOS estimate) | At current draw: \u2014"},
        // 41 mAh at 5 mA lasts exactly 492 minutes.
        LineCase{"ExactMinutes",
                 with(onBattery(),
                      [](Power& p) {
                        p.capacityMAh = 41;
                        p.drawMA = 5;
                        // The wattage is only printed here, rounded from 0.06 to 0.1; the
                        // projection of 41 * 60 / 5 = 492 minutes uses the current.
                        p.watts = 0.06;
                      }),
                 "Time remaining: calculating\u2026 | At current 0.1W draw: 8h 12m"},
        // A projection too long for a minute count is not shown as a number.
        LineCase{"HugeCapacity",
                 with(onBattery(),
                      [](Power& p) {
                        // Multiplying this capacity by 60 does not fit in int64_t, so a plain
                        // integer product would overflow before any range check on the result.
                        p.capacityMAh = INT64_MAX;
                        p.drawMA = 1;
                      }),
                 "Time remaining: calculating\u2026 | At current draw: \u2014"}),
    caseName);

// Sets just the label, which shows that this line takes its system wording from the texts passed
// in and not from a fixed name.
TEST(BatteryTimeLine, NamesTheRunningSystemsEstimate) {
  PlatformTexts other;
  other.estimateLabel = "Linux estimate";
  Power p = onBattery();
  p.minutesRemaining = 90;
  EXPECT_EQ(timeRemainingLine(p, other), "Time remaining: 1h 30m (Linux estimate)");
}

// ---- charger and time lines on AC ----

class ACLines : public ::testing::TestWithParam<LineCase> {};

// The charger line and the time line are checked together because both depend on the AC state,
// though the hold reason and the time to full affect only the second.
TEST_P(ACLines, Text) {
  const Power& p = GetParam().power;
  EXPECT_EQ(chargerLine(p) + " | " + acTimeLine(p, kTexts), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ACLines,
    ::testing::Values(
        LineCase{"ChargingWithEstimate",
                 with(onAC(10.0), [](Power& p) { p.minutesToFull = 75; }),
                 "Charger: 30W pd charger  \u00B7  delivering 27.5W (20.1V 1.36A) | Full in: 1h 15m"},
        LineCase{"ChargingWithoutEstimate", onAC(10.0),
                 "Charger: 30W pd charger  \u00B7  delivering 27.5W (20.1V 1.36A) | "
                 "Full in: calculating\u2026"},
        LineCase{"NotChargingNoHold", onAC(0.0),
                 "Charger: 30W pd charger  \u00B7  delivering 27.5W (20.1V 1.36A) | Not charging"},
        LineCase{"HeldBySystem", with(onAC(0.0), [](Power& p) { p.holdReason = 128; }),
                 "Charger: 30W pd charger  \u00B7  delivering 27.5W (20.1V 1.36A) | "
                 "Not charging \u2014 held by macOS (charge limit / optimized charging)"},
        LineCase{"NoTelemetry", with(onAC(0.0), [](Power& p) { p.tel.reset(); }),
                 "Charger: 30W pd charger | Not charging"},
        // The gauge must report more than 0.1 W coming in.
        LineCase{"NothingDelivered", with(onAC(0.0), [](Power& p) { p.tel->adapterIn = 0.1; }),
                 "Charger: 30W pd charger | Not charging"},
        LineCase{"NoRating", with(onAC(0.0), [](Power& p) { p.adapter.reset(); }),
                 "Charger: connected (rating unavailable) | Not charging"},
        // A description is text, never a format.
        LineCase{"PercentInDescription",
                 with(onAC(0.0),
                      [](Power& p) {
                        // Used as a format string, %s would read and %n would write through
                        // arguments that were not passed, so the text has to reach the output as
                        // data.
                        p.adapter->desc = "100%s %n";
                        p.tel.reset();
                      }),
                 "Charger: 30W 100%s %n | Not charging"}),
    caseName);

// ---- load line ----

class LoadLine : public ::testing::TestWithParam<LineCase> {};

// The load line is built from the system load and the battery's signed power, which onAC keeps
// consistent with each other.
TEST_P(LoadLine, Text) { EXPECT_EQ(loadLine(GetParam().power), GetParam().expected); }

// The load is 27.5 minus the battery power: 27.5 - 2.04 = 25.46, printed 25.5, and 27.5 + 10.08 =
// 37.58, printed 37.6. The battery part appears only beyond 0.1 W in either direction, so both
// exact limits give the bare load.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadLine,
    ::testing::Values(
        LineCase{"IntoBattery", onAC(2.04), "System load: 25.5W  \u00B7  into battery +2.0W"},
        LineCase{"ExactlyPointOneAddsNothing", onAC(0.1), "System load: 27.4W"},
        LineCase{"ExactlyMinusPointOneAddsNothing", onAC(-0.1), "System load: 27.6W"},
        LineCase{"BatterySupplying", onAC(-10.08),
                 "System load: 37.6W  \u26A0\uFE0E battery supplying 10.1W \u2014 "
                 "charger can't keep up"}),
    caseName);

// Pins the texts that take no reading. The power tick cases further down expect the same wording
// in the menu, so a changed text has to be changed in both places.
TEST(FixedLines, Texts) {
  EXPECT_EQ(notGainingLine(), "Not gaining charge \u2014 load exceeds adapter supply");
  EXPECT_EQ(loadUnknownLine(), "System load: \u2014");
  EXPECT_EQ(noDimmingNeededLine(), "   Not drawing from battery \u2014 no dimming needed");
}

// ---- break-even estimate ----

struct BreakEvenCase {
  const char* name;
  // Negative while the battery covers a shortfall, as in Power.
  double batteryW;
  // Watts between a dark and a fully bright panel; nothing means no calibration was stored.
  std::optional<double> span;
  // A fraction from 0 to 1; nothing, a negative number and NaN are treated alike, as a brightness
  // that could not be read.
  std::optional<float> brightness;
  std::optional<std::string> expected;  // nothing: the line stays as it is
};

class BreakEven : public ::testing::TestWithParam<BreakEvenCase> {};

// The level sought is x = brightness + batteryW / span. For 3 W short, a 10 W span and 80%
// brightness, x = 0.8 - 0.3 = 0.5, or 50%.
TEST_P(BreakEven, Text) {
  const auto& c = GetParam();
  EXPECT_EQ(breakEvenLine(c.batteryW, c.span, c.brightness), c.expected);
}

// The lowest level offered is 0.02. Below it the line gives what is still missing there: for x =
// 0.0199 that is about 0.0001 W, printed as 0.0W. A span must exceed 0.5 W to be used; at 0.51,
// 0.8 - 0.1 / 0.51 is about 0.604, shown as 60%. A missing span is looked at before a missing
// brightness, so the last case still invites calibration.
INSTANTIATE_TEST_SUITE_P(
    Cases, BreakEven,
    ::testing::Values(
        BreakEvenCase{"DimToHalf", -3.0, 10.0, 0.8F,
                      "   Break even at \u224850% brightness (from 80%)"},
        // x = -0.3: even the dimmest level leaves 5 - 10 * 0.18 = 3.2 W.
        BreakEvenCase{"ShortAtMinimum", -5.0, 10.0, 0.2F,
                      "   Even at minimum brightness still short 3.2W"},
        // x exactly 0.02 is still a break-even level (0.02 - 0.03F is exact,
        // and so is the sum back).
        BreakEvenCase{"ExactlyTwoPercent", 0.02 - static_cast<double>(0.03F), 1.0, 0.03F,
                      "   Break even at \u22482% brightness (from 3%)"},
        BreakEvenCase{"JustBelowTwoPercent", 0.0199 - static_cast<double>(0.03F), 1.0, 0.03F,
                      "   Even at minimum brightness still short 0.0W"},
        BreakEvenCase{"SpanAtThresholdLeavesLine", -3.0, 0.5, 0.8F, std::nullopt},
        BreakEvenCase{"SpanJustAboveThreshold", -0.1, 0.51, 0.8F,
                      "   Break even at \u224860% brightness (from 80%)"},
        BreakEvenCase{"NoBrightnessLeavesLine", -3.0, 10.0, std::nullopt, std::nullopt},
        BreakEvenCase{"NegativeBrightnessLeavesLine", -3.0, 10.0, -1.0F, std::nullopt},
        BreakEvenCase{"NaNBrightnessLeavesLine", -3.0, 10.0, std::nanf(""), std::nullopt},
        BreakEvenCase{"NoSpanInvitesCalibration", -3.0, std::nullopt, 0.8F,
                      "   Run calibration to get a break-even brightness"},
        BreakEvenCase{"NoSpanNoBrightness", -3.0, std::nullopt, std::nullopt,
                      "   Run calibration to get a break-even brightness"}),
    [](const auto& info) { return std::string(info.param.name); });

// Agrees with breakEvenLine: with no span, or one of 0.5 W, the brightness makes no difference to
// the text and need not be read. The limit itself is excluded, so the two functions have to change
// together.
TEST(BreakEven, AsksForBrightnessOnlyWithAUsefulSpan) {
  EXPECT_FALSE(breakEvenNeedsBrightness(std::nullopt));
  EXPECT_FALSE(breakEvenNeedsBrightness(0.5));
  EXPECT_TRUE(breakEvenNeedsBrightness(0.5000001));
}

// ---- live line and status title ----

TEST(LiveLine, MarksAnAssumedBaseline) {
  // False says that no baseline has been measured, which adds the "~" before the total.
  EXPECT_EQ(liveLine(false, 12.0, 3.0, 1.0),
            "Live: ~12.0W  \u00B7  CPU 3.0W  GPU 1.0W  (1s)");
  // Rounding is to one decimal: 9.96 becomes 10.0 and 0.04 becomes 0.0.
  EXPECT_EQ(liveLine(true, 9.96, 0.04, 0.0),
            "Live: 10.0W  \u00B7  CPU 0.0W  GPU 0.0W  (1s)");
}

TEST(StatusTitle, LeadingSpaceOneDecimal) {
  // The space in front belongs to the title itself, so callers do not add one.
  EXPECT_EQ(statusTitle(12.34), " 12.3W");
  EXPECT_EQ(statusTitle(8.0), " 8.0W");
}

// ---- statistics ----

TEST(StatisticsSample, OnePerPublicationAboveHalfAWatt) {
  EcoStats s;
  Power p = onAC(-2.0);  // 29.5 W system load, publication 7
  // The flag picks the list: false stores the 29.5 W under normal, true stores under eco.
  EXPECT_TRUE(takeStatisticsSample(s, p, false));
  EXPECT_FALSE(takeStatisticsSample(s, p, false));  // same publication
  p.tel->seq = 8;
  p.systemLoadW = 0.5;  // not more than 0.5 W: no sample, publication not remembered
  EXPECT_FALSE(takeStatisticsSample(s, p, true));
  // Still 7, so publication 8 remains open and can give a sample once its load is high enough.
  // Remembering it on refusal would lose the retry that follows.
  EXPECT_EQ(s.lastSeq, 7);
  p.systemLoadW = 0.51;
  EXPECT_TRUE(takeStatisticsSample(s, p, true));
  // Without telemetry there is no publication number to compare, so even a 20 W load is refused
  // and lastSeq stays at 8.
  p.tel.reset();
  p.systemLoadW = 20;
  EXPECT_FALSE(takeStatisticsSample(s, p, true));  // no telemetry
  EXPECT_EQ(s.normalSamples, std::vector<double>({29.5}));
  EXPECT_EQ(s.ecoSamples, std::vector<double>({0.51}));
  EXPECT_EQ(s.lastSeq, 8);
}

struct StatsCase {
  const char* name;
  std::vector<double> eco;
  std::vector<double> normal;
  std::string expected;
};

class StatisticsLine : public ::testing::TestWithParam<StatsCase> {};

TEST_P(StatisticsLine, Text) {
  // The phrase about the gauge is passed in and ends up inside the hint, so this line has no
  // system wording of its own.
  EXPECT_EQ(statisticsLine(GetParam().eco, GetParam().normal, "gauge publishes every ~16s"),
            GetParam().expected);
}

// The hint that takes the place of the comparison while there are too few samples.
const std::string kHint = "(gauge publishes every ~16s; needs several min in each mode)";

// The difference appears once both modes have at least two samples; one eco sample keeps the hint
// even beside five normal ones. It is eco minus normal, 10.00 - 12.50 = -2.50, while the
// percentage counts savings as positive: 2.5 / 12.5 = 20%. An eco mode that costs 3 W over 12 W
// therefore reads +3.00W (-25%).
INSTANTIATE_TEST_SUITE_P(
    Cases, StatisticsLine,
    ::testing::Values(
        StatsCase{"Empty", {}, {}, kHint},
        StatsCase{"OneEcoFiveNormal", {9.0}, {10, 11, 12, 13, 14},
                  "Eco avg 9.00W  Normal avg 12.00W  " + kHint},
        StatsCase{"NormalOnly", {}, {10.0, 10.02}, "Normal avg 10.01W  " + kHint},
        StatsCase{"EcoSaves", {9, 11}, {12, 13}, "Eco avg 10.00W  Normal avg 12.50W  \u2192 -2.50W (20%)"},
        StatsCase{"EcoCosts", {15, 15}, {12, 12},
                  "Eco avg 15.00W  Normal avg 12.00W  \u2192 +3.00W (-25%)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the power tick on the simulated machine ----

// What the simulated battery service, power-source summary and charger
// report.
struct Battery {
  // The defaults describe 12 V * 1 A = 12 W out of the battery, the same as onBattery() above.
  int mV = 12000;
  int mA = -1000;  // positive into the battery
  int pct = 80;
  bool ac = false;
  int toEmpty = -1;  // minutes; -1: still calculating
  int toFull = -1;
  // Nothing means that no charger record is published, even while on AC.
  std::optional<int> chargerW = 30;
  int hold = 0;
  bool telemetry = true;
  int inMW = 27500;  // what the gauge sees coming in from the charger
  // The number of the gauge's publication. A test must raise it for the controller to treat new
  // telemetry as new; changed values under the same number are not sampled again.
  int64_t seq = 1;
};

// Replaces the readings as a whole, so a key from an earlier call, such as the telemetry, does not
// linger when the new state lacks it. It leaves hasBattery alone, and a test that switched the
// service off keeps it off.
void setBattery(sim::Machine& m, const Battery& b) {
  m.battery = {
      {"Voltage", Value(b.mV)},
      {"InstantAmperage", Value(b.mA)},
      {"AppleRawCurrentCapacity", Value(3000)},
      {"ChargerData", Value::dict({{"NotChargingReason", Value(b.hold)}})},
  };
  // The input voltage is fixed at 20000 mV, so milliwatts divided by 20 give milliamps: 27500 / 20
  // = 1375 mA, shown as 1.38A.
  if (b.telemetry) {
    m.battery["PowerTelemetryData"] =
        Value::dict({{"SystemPowerIn", Value(b.inMW)},
                     {"SystemVoltageIn", Value(20000)},
                     {"SystemCurrentIn", Value(b.inMW / 20)},
                     {"SystemLoadAccumulatorCount", Value(b.seq)}});
  }
  m.powerSources = std::vector<std::optional<Value>>{Value::dict({
      {"Current Capacity", Value(b.pct)},
      {"Max Capacity", Value(100)},
      {"Time to Empty", Value(b.toEmpty)},
      {"Time to Full Charge", Value(b.toFull)},
      {"LPM Active", Value(0)},
      {"Power Source State", Value(b.ac ? "AC Power" : "Battery Power")},
  })};
  // Cleared first, so that going from AC to battery removes the charger left by the previous
  // state.
  m.adapter = std::nullopt;
  if (b.ac && b.chargerW) {
    m.adapter = Value::dict({{"Watts", Value(*b.chargerW)}, {"Description", Value("pd charger")}});
  }
}

// A controller on a simulated laptop whose battery the test sets.
class PowerTick : public ::testing::Test {
 protected:
  // Must run before the other helpers, which use the platform and controller it creates. The
  // optional function changes the machine after the battery is set and before startUp runs, so it
  // can override readings and provide stored settings.
  void start(const Battery& b, void (*configure)(sim::Machine&) = nullptr) {
    sim::Machine m;  // no laptop model: the readings are the test's alone
    // The energy counters exist but stay at zero, so CPU and GPU power are zero unless a test sets
    // them in the controller.
    m.channels = {{"PACC0_CPU", "mJ", 0, 0}, {"GPU Energy", "mJ", 0, 0}};
    setBattery(m, b);
    if (configure) configure(m);
    // The local machine is moved from here; later changes have to go through machine().
    platform_ = std::make_unique<sim::SimPlatform>(std::move(m));
    globals_ = startUp(*platform_);
    warden_ = std::make_unique<Warden>(*platform_, globals_);
  }
  sim::Machine& machine() { return platform_->machine(); }
  Warden& w() { return *warden_; }
  // New readings take effect at the update that follows, so each call stands for one turn of the
  // power timer.
  void tick(const Battery& b) {
    setBattery(machine(), b);
    w().updatePower();
  }

  // Members are destroyed in reverse order, so the controller goes before the globals and the
  // platform it was built on. Keep the declarations in this order.
  std::unique_ptr<sim::SimPlatform> platform_;
  Globals globals_;
  std::unique_ptr<Warden> warden_;
};

const std::string kEllipsis = "\u2026";

// A first good update fills the lines, then the battery service disappears. Everything derived
// from the earlier reading has to survive, so a short failure does not blank the menu.
TEST_F(PowerTick, WithoutAReadingOnlyTheBatteryLineChanges) {
  Battery b;
  b.ac = true;
  start(b);
  // The title is written only when a status item exists, so one is created before the first
  // update.
  w().status = StatusItem{};
  w().updatePower();
  const std::optional<Power> earlier = w().lastPower;
  ASSERT_TRUE(earlier.has_value());
  const std::string time = w().timeItem.title;
  const std::string stats = w().statsItem.title;
  const std::string status = w().status->title;
  const auto seq = w().live.lastLiveSeq;

  // tick() below rewrites the battery data but not this switch, so the reading fails although the
  // dictionary is full.
  machine().hasBattery = false;
  b.seq = 2;  // a publication the tick cannot see
  tick(b);
  EXPECT_EQ(w().battItem.title, "Battery: unavailable");
  EXPECT_EQ(w().lastPower, earlier);
  EXPECT_EQ(w().timeItem.title, time);
  EXPECT_EQ(w().statsItem.title, stats);
  EXPECT_EQ(w().status->title, status);
  EXPECT_EQ(w().live.lastLiveSeq, seq);
  // The one sample came from the first update; publication 2 must not have been taken in.
  EXPECT_EQ(w().stats.normalSamples.size(), 1U);
}

// Here the service is missing from the start, so there is no earlier text to keep and the lines
// still show the ellipsis they were created with.
TEST_F(PowerTick, BeforeAnyReadingEveryOtherLineKeepsItsPlaceholder) {
  start(Battery{}, [](sim::Machine& m) { m.hasBattery = false; });
  w().updatePower();
  EXPECT_EQ(w().battItem.title, "Battery: unavailable");
  for (const MenuItem* item : {&w().timeItem, &w().adapterItem, &w().drawItem, &w().liveItem,
                               &w().statsItem}) {
    EXPECT_EQ(item->title, kEllipsis);
  }
  EXPECT_FALSE(w().lastPower.has_value());
  // No live load is formed from default figures while there has been no reading at all.
  EXPECT_FALSE(w().live.liveLoadW.has_value());
}

// Which line each situation writes; "(kept)" marks a line the tick leaves
// with its earlier text.
struct TickCase {
  const char* name;
  Battery battery;
  std::optional<double> span;  // stored panel calibration
  // When false the brightness cannot be read, which differs from a missing calibration: the line
  // is then left alone.
  bool brightnessControl;
  std::string batt, adapter, time, draw, breakEven;
  bool adapterHidden;
};

// PowerTick is a plain fixture shared with unparameterised tests, so the parameter comes in
// through the interface class instead of TestWithParam.
class PowerTickLines : public PowerTick, public ::testing::WithParamInterface<TickCase> {};

TEST_P(PowerTickLines, Titles) {
  const TickCase& c = GetParam();
  start(c.battery, nullptr);
  // A missing span stores no key at all rather than a zero.
  if (c.span) machine().settings["panelWattSpan"] = Value(*c.span);
  machine().brightnessControl = c.brightnessControl;
  machine().brightness = 0.8F;
  // The settings were changed after start(), so the globals and the controller are built again
  // from the machine as it now stands.
  globals_ = startUp(*platform_);
  warden_ = std::make_unique<Warden>(*platform_, globals_);
  // The marker shows the difference between a line that was not written and one that was written
  // with the same text as before.
  w().adapterItem.title = "(kept)";
  w().breakEvenItem.title = "(kept)";

  w().updatePower();
  EXPECT_EQ(w().battItem.title, c.batt);
  EXPECT_EQ(w().adapterItem.title, c.adapter);
  EXPECT_EQ(w().adapterItem.hidden, c.adapterHidden);
  EXPECT_EQ(w().timeItem.title, c.time);
  EXPECT_EQ(w().drawItem.title, c.draw);
  EXPECT_EQ(w().breakEvenItem.title, c.breakEven);
}

// The counterpart of with() for the simulated battery: starts from the defaults and states only
// what a case changes.
Battery battery(auto change) {
  Battery b;
  change(b);
  return b;
}

const std::string kNotGaining = "Not gaining charge \u2014 load exceeds adapter supply";

// Loads follow from 27.5 W of input: charging at 500 mA takes 12 * 0.5 = 6 W and leaves 21.5 W,
// while 250 mA out adds 3 W and gives 30.5 W. On battery the charger line is hidden and neither it
// nor the break-even line is written. Without telemetry the load is a dash and the break-even line
// stays as it was, whether the battery gains or loses.
INSTANTIATE_TEST_SUITE_P(
    Cases, PowerTickLines,
    ::testing::Values(
        TickCase{"OnBattery", battery([](Battery& b) { b.toEmpty = 90; }), 10.0, true,
                 "Battery: 80%", "(kept)", "Time remaining: 1h 30m (macOS estimate)",
                 "At current 12.0W draw: 3h 00m", "(kept)", true},
        TickCase{"ChargingOnAC",
                 battery([](Battery& b) {
                   b.ac = true;
                   b.mA = 500;
                   b.toFull = 75;
                 }),
                 10.0, true, "Battery: 80% \u2014 charging",
                 "Charger: 30W pd charger  \u00B7  delivering 27.5W (20.0V 1.38A)",
                 "Full in: 1h 15m", "System load: 21.5W  \u00B7  into battery +6.0W",
                 "   Not drawing from battery \u2014 no dimming needed", false},
        TickCase{"ChargingOnACWithoutTelemetry",
                 battery([](Battery& b) {
                   b.ac = true;
                   b.mA = 500;
                   b.telemetry = false;
                 }),
                 10.0, true, "Battery: 80% \u2014 charging", "Charger: 30W pd charger",
                 "Full in: calculating\u2026", "System load: \u2014", "(kept)", false},
        TickCase{"HeldOnAC",
                 battery([](Battery& b) {
                   b.ac = true;
                   b.mA = 0;
                   // Any code other than 0 would do; the menu text does not show it.
                   b.hold = 4;
                 }),
                 std::nullopt, true, "Battery: 80% \u2014 AC attached, not charging",
                 "Charger: 30W pd charger  \u00B7  delivering 27.5W (20.0V 1.38A)",
                 "Not charging \u2014 held by macOS (charge limit / optimized charging)",
                 "System load: 27.5W", "   Not drawing from battery \u2014 no dimming needed",
                 false},
        // 12 V at 250 mA out of the battery: 3 W short; span 10 W at 80 %.
        TickCase{"BreakEven",
                 battery([](Battery& b) {
                   b.ac = true;
                   b.mA = -250;
                 }),
                 10.0, true, "Battery: 80% \u2014 AC attached, discharging",
                 "Charger: 30W pd charger  \u00B7  delivering 27.5W (20.0V 1.38A)", kNotGaining,
                 "System load: 30.5W  \u26A0\uFE0E battery supplying 3.0W \u2014 charger can't keep up",
                 "   Break even at \u224850% brightness (from 80%)", false},
        TickCase{"NoCalibration",
                 battery([](Battery& b) {
                   b.ac = true;
                   b.mA = -250;
                 }),
                 std::nullopt, true, "Battery: 80% \u2014 AC attached, discharging",
                 "Charger: 30W pd charger  \u00B7  delivering 27.5W (20.0V 1.38A)", kNotGaining,
                 "System load: 30.5W  \u26A0\uFE0E battery supplying 3.0W \u2014 charger can't keep up",
                 "   Run calibration to get a break-even brightness", false},
        TickCase{"NoBrightnessControl",
                 battery([](Battery& b) {
                   // The span is stored but the brightness is unreadable, so no level can be
                   // worked out and the old text stays.
                   b.ac = true;
                   b.mA = -250;
                 }),
                 10.0, false, "Battery: 80% \u2014 AC attached, discharging",
                 "Charger: 30W pd charger  \u00B7  delivering 27.5W (20.0V 1.38A)", kNotGaining,
                 "System load: 30.5W  \u26A0\uFE0E battery supplying 3.0W \u2014 charger can't keep up",
                 "(kept)", false},
        TickCase{"DischargingWithoutTelemetry",
                 battery([](Battery& b) {
                   b.ac = true;
                   b.mA = -250;
                   b.telemetry = false;
                 }),
                 std::nullopt, true, "Battery: 80% \u2014 AC attached, discharging",
                 "Charger: 30W pd charger", kNotGaining, "System load: \u2014", "(kept)", false},
        TickCase{"NoChargerRecord",
                 battery([](Battery& b) {
                   b.ac = true;
                   b.mA = 0;
                   // The telemetry still reports 27.5 W, yet without a charger record the line
                   // says only that one is connected. The load does not need the record and is
                   // still given.
                   b.chargerW.reset();
                 }),
                 std::nullopt, true, "Battery: 80% \u2014 AC attached, not charging",
                 "Charger: connected (rating unavailable)", "Not charging", "System load: 27.5W",
                 "   Not drawing from battery \u2014 no dimming needed", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives the main display an unusual id, so a brightness request with a fixed or default id would
// fail and leave the break-even line unwritten.
TEST_F(PowerTick, BreakEvenReadsTheMainDisplay) {
  Battery b;
  b.ac = true;
  b.mA = -250;
  start(b, [](sim::Machine& m) {
    m.settings["panelWattSpan"] = Value(10.0);
    m.brightness = 0.8F;
    m.displayId = 7;  // the getter fails for any other display
  });
  w().updatePower();
  EXPECT_EQ(w().breakEvenItem.title, "   Break even at \u224850% brightness (from 80%)");
}

TEST_F(PowerTick, LiveLineAndStatusTitle) {
  start(Battery{});
  w().status = StatusItem{};
  // With no measured baseline, 8 W is assumed for the rest of the machine: 3 + 1 + 8 = 12.0. That
  // equals the battery's 12 W only by chance; the next step and the test without the meter tell
  // them apart.
  w().live.liveCPU = 3.0;
  w().live.liveGPU = 1.0;
  w().updatePower();
  EXPECT_EQ(w().liveItem.title, "Live: ~12.0W  \u00B7  CPU 3.0W  GPU 1.0W  (1s)");
  EXPECT_FALSE(w().liveItem.hidden);
  EXPECT_EQ(w().status->title, " 12.0W");
  EXPECT_EQ(w().live.liveLoadW, 12.0);

  // Now 3 + 1 + 5.25 = 9.25, a value that binary holds exactly and that prints as 9.2, rounding
  // the tie to the even digit. The "~" goes because this baseline counts as measured.
  w().live.nonSoCBaseline = 5.25;
  w().updatePower();
  EXPECT_EQ(w().liveItem.title, "Live: 9.2W  \u00B7  CPU 3.0W  GPU 1.0W  (1s)");
  EXPECT_EQ(w().status->title, " 9.2W");
}

// The title has no CPU and GPU breakdown and can still show the sum, 3 + 0 + 8 = 11.0. The hidden
// line keeps its placeholder, so it is not written and then hidden.
TEST_F(PowerTick, WithoutTheMeterTheLiveLineHidesButTheTitleFollows) {
  start(Battery{}, [](sim::Machine& m) { m.energyLibrary = false; });
  w().status = StatusItem{};
  w().live.liveCPU = 3.0;
  w().updatePower();
  EXPECT_TRUE(w().liveItem.hidden);
  EXPECT_EQ(w().liveItem.title, kEllipsis);
  EXPECT_EQ(w().status->title, " 11.0W");
}

// Covers the two ways of having no place for the title: no status item at all, which the update
// must not create, and an item whose button is missing.
TEST_F(PowerTick, StatusTitleNeedsAButton) {
  start(Battery{});
  w().updatePower();  // no status item yet: nothing to write
  EXPECT_FALSE(w().status.has_value());
  w().status = StatusItem{};
  w().status->hasButton = false;
  w().status->title = "before";
  w().updatePower();
  EXPECT_EQ(w().status->title, "before");
}

// The gauge publication is taken in before the live load is formed, and the
// cap moves once per publication.
TEST_F(PowerTick, PublicationThenCapThenLiveLoad) {
  Battery b;
  b.ac = true;
  b.mA = -250;  // 3 W out of the battery: the system draws 30.5 W
  start(b);
  // Turns on the cap that follows the charger's rating; the checks of effectiveCap below depend on
  // it.
  w().matchCharger = true;

  w().updatePower();  // first publication: opens a window, no baseline yet
  EXPECT_EQ(w().live.lastLiveSeq, 1);
  // A baseline is averaged between two publications, so the first one can only start the window.
  EXPECT_FALSE(w().live.nonSoCBaseline.has_value());
  ASSERT_TRUE(w().dutyState.effectiveCap.has_value());
  // The cap starts from 92% of the 30 W rating, 27.6 W, and is lowered by 2 W at once because the
  // battery is supplying power: 25.6 W.
  EXPECT_DOUBLE_EQ(*w().dutyState.effectiveCap, 0.92 * 30 - 2);

  machine().advance(std::chrono::seconds(1));
  w().updatePower();  // same publication: neither step acts
  // The battery is still draining, but without a new publication there is no new evidence, and
  // stepping again would lower the cap at the pace of the timer instead of the gauge.
  EXPECT_DOUBLE_EQ(*w().dutyState.effectiveCap, 0.92 * 30 - 2);

  machine().advance(std::chrono::seconds(15));
  b.seq = 2;
  b.inMW = 14500;  // 17.5 W system load now
  tick(b);
  // The window's two readings, 30.5 W and 17.5 W, and no SoC energy measured:
  // baseline 24 W.
  EXPECT_EQ(w().live.nonSoCBaseline, 24.0);
  // The second publication takes one more 2 W step, down to 23.6 W.
  EXPECT_DOUBLE_EQ(*w().dutyState.effectiveCap, 0.92 * 30 - 4);
  // The live load already uses the baseline found in this same update. Forming it first would have
  // given the assumed 8 W and a "~" in the line below.
  EXPECT_EQ(w().live.liveLoadW, 24.0);
  EXPECT_EQ(w().liveItem.title, "Live: 24.0W  \u00B7  CPU 0.0W  GPU 0.0W  (1s)");
}

TEST_F(PowerTick, OneStatisticsSamplePerPublicationInTheModeOfTheMoment) {
  Battery b;
  b.ac = true;
  b.mA = -250;  // 30.5 W system load
  start(b);
  w().eco = true;
  w().updatePower();
  // A second update on the same publication must not add a second sample, or a fast timer would
  // weigh one reading many times.
  w().updatePower();
  EXPECT_EQ(w().stats.ecoSamples, std::vector<double>({30.5}));
  EXPECT_EQ(w().statsItem.title, "Eco avg 30.50W  " + kHint);

  // The mode is read when the sample is taken, so the 9.5 + 3 = 12.5 W of the next publication
  // goes to the normal list and the eco list is untouched.
  w().eco = false;
  b.seq = 2;
  b.inMW = 9500;  // 12.5 W
  tick(b);
  b.telemetry = false;  // the line is rebuilt from the samples without telemetry
  b.ac = false;
  tick(b);
  EXPECT_EQ(w().stats.normalSamples, std::vector<double>({12.5}));
  // One sample in each mode gives two averages but no comparison yet, so the hint remains.
  EXPECT_EQ(w().statsItem.title, "Eco avg 30.50W  Normal avg 12.50W  " + kHint);
}

}  // namespace
}  // namespace ww
