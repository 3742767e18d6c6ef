/*
 * Runs the battery power report on simulated machines and compares its whole text, so a changed
 * digit, space or line order fails a test. A Machine is adjusted by small setters, wrapped in a
 * SimPlatform, passed through runPowerReport and comes back as a string. One table covers the
 * battery states; further tests swap the system's wording, the stream locale and the process
 * locale, and the last one starts the built program through a shell. The process locale is shared
 * by the whole test binary, so the test that changes it holds a guard object that puts it back.
 */
#include <clocale>
#include <cstdio>
#include <functional>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "platform/sim/sim_platform.h"
#include "power_machines.h"

namespace ww {
namespace {

using sim::Machine;
using sim::SimPlatform;
using testing::onAC;
using testing::onBattery;

// The stream is taken by value so that a caller can move in one with its own locale; without an
// argument a fresh stream is used. Exit code 0 and an empty error stream are checked here too,
// which means even a machine without a battery must count as a successful run.
std::string report(Platform& platform, std::ostringstream out = std::ostringstream()) {
  const Globals globals;
  const std::vector<std::string> args{"wattwarden", "--power"};
  std::ostringstream err;
  CommandContext ctx{platform, globals, args, out, err};
  EXPECT_EQ(runPowerReport(ctx), 0);
  EXPECT_EQ(err.str(), "");
  return out.str();
}

std::string report(Machine m) {
  SimPlatform platform(std::move(m));
  return report(platform);
}

// Changes one key of the first power source by copying its dictionary, editing the copy and
// storing it as a new Value. The machine must already have a summary whose first entry is a
// dictionary, since nothing here checks for a missing one.
void setSource(Machine& m, const char* key, Value v) {
  (*m.powerSources)[0] = [&] {
    Value::Dict d = *(*m.powerSources)[0]->asDict();
    d[key] = std::move(v);
    return Value(d);
  }();
}

// Pairs an outgoing current with a not-charging code. On the AC machine's 12.6 V, 800 mA gives
// 10.08 W, and the load becomes 61.2 + 10.08 = 71.28, printed as 71.3 W. Code 0 stands for no
// hold.
void holdWith(Machine& m, int64_t code) {
  m.battery["InstantAmperage"] = Value(-800);  // 10.08 W out of the battery
  m.battery["ChargerData"] = Value::dict({{"NotChargingReason", Value(code)}});
}

// The lines of a not-charging report on AC around the hold line.
std::string notChargingReport(const std::string& holdLine) {
  return "battery 80%  10.08 W\n"
         "  state          : AC attached, not charging\n" +
         holdLine +
         "  charger        : 96W USB-C Power Adapter\n"
         "  adapter in     : 61.2 W (20.1V 3.04A)\n"
         "  system load    : 71.3 W  (adapter - battery)\n"
         "  battery flow   : -10.1 W  (discharging)\n"
         "  energy         : unavailable\n"
         "  raw: 3000 mAh @ 800 mA\n";
}

// The built-in simulated laptop at start: 12.6 V at 535 mA out of the
// battery (6.741 W) beside the charger's 27.5 W.
const char* const kDefaultReport =
    "battery 80%  6.74 W\n"
    "  state          : AC attached, not charging\n"
    "  charger        : 30W pd charger\n"
    "  adapter in     : 27.5 W (20.1V 1.36A)\n"
    "  system load    : 34.2 W  (adapter - battery)\n"
    "  battery flow   : -6.7 W  (discharging)\n"
    "  energy         : IOReport\n"
    "  raw: 3976 mAh @ 535 mA\n";

// The machine is a factory, not a value, so each case builds its own and no change leaks into the
// next one.
struct ReportCase {
  const char* what;
  std::function<Machine()> machine;
  std::string expected;
};

TEST(PowerReport, WholeReports) {
  // On battery the machine has 12 V and 625 mA, hence 7.50 W, and 3000 mAh * 60 / 625 mA = 288
  // minutes, shown as 4h 48m. On AC it has 12.6 V and 2000 mA into the battery, hence 25.2 W,
  // which leaves 61.2 - 25.2 = 36.0 W for the system.
  const ReportCase cases[] = {
      {"discharging with Low Power Mode on",
       [] {
         Machine m = onBattery();
         setSource(m, "LPM Active", Value(1));
         return m;
       },
       "battery 80%  7.50 W  [Low Power Mode ON]\n"
       "  macOS estimate : calculating\n"
       "  at current draw: 4h 48m\n"
       "  system load    : 7.5 W  (adapter - battery)\n"
       "  battery flow   : -7.5 W  (discharging)\n"
       "  energy         : unavailable\n"
       "  raw: 3000 mAh @ 625 mA\n"},

      {"charging", onAC,
       "battery 80%  charging\n"
       "  state          : charging\n"
       "  full in        : 1h 15m\n"
       "  charger        : 96W USB-C Power Adapter\n"
       "  adapter in     : 61.2 W (20.1V 3.04A)\n"
       "  system load    : 36.0 W  (adapter - battery)\n"
       "  battery flow   : +25.2 W  (charging)\n"
       "  energy         : unavailable\n"
       "  raw: 3000 mAh @ 2000 mA\n"},

      {"charging, time to full not estimated yet",
       [] {
         Machine m = onAC();
         // -1 is the summary's value for an estimate that is not ready, so the line stays but
         // reads "calculating" instead of a negative time.
         setSource(m, "Time to Full Charge", Value(-1));
         return m;
       },
       "battery 80%  charging\n"
       "  state          : charging\n"
       "  full in        : calculating\n"
       "  charger        : 96W USB-C Power Adapter\n"
       "  adapter in     : 61.2 W (20.1V 3.04A)\n"
       "  system load    : 36.0 W  (adapter - battery)\n"
       "  battery flow   : +25.2 W  (charging)\n"
       "  energy         : unavailable\n"
       "  raw: 3000 mAh @ 2000 mA\n"},

      {"no current: battery power exactly 0, no draw estimate",
       [] {
         Machine m = onBattery();
         // With no current there is nothing to divide the capacity by, so the draw line is
         // dropped. Zero flow prints with a plus sign, yet the word beside it is still
         // "discharging".
         m.battery["InstantAmperage"] = Value(0);
         return m;
       },
       "battery 80%  0.00 W\n"
       "  macOS estimate : calculating\n"
       "  system load    : 0.0 W  (adapter - battery)\n"
       "  battery flow   : +0.0 W  (discharging)\n"
       "  energy         : unavailable\n"
       "  raw: 3000 mAh @ 0 mA\n"},

      {"on AC, not charging, no hold",
       [] {
         Machine m = onAC();
         // A code of 0 is present in the dictionary but must not produce a hold line.
         holdWith(m, 0);
         return m;
       },
       notChargingReport("")},

      {"hold code 4660",
       [] {
         Machine m = onAC();
         // 4660 is 0x1234, padded with zeros to eight hex digits.
         holdWith(m, 4660);
         return m;
       },
       notChargingReport(
           "  hold reason    : 0x00001234 (macOS charge limit / optimized charging)\n")},

      {"hold code wider than eight digits",
       [] {
         Machine m = onAC();
         // Eight digits is a minimum width: these ten digits must appear uncut, which also needs a
         // 64-bit value all the way from the dictionary to the text.
         holdWith(m, int64_t{0x123456789A});
         return m;
       },
       notChargingReport(
           "  hold reason    : 0x123456789A (macOS charge limit / optimized charging)\n")},

      {"negative hold code as its 64-bit pattern",
       [] {
         Machine m = onAC();
         holdWith(m, -1);
         return m;
       },
       notChargingReport(
           "  hold reason    : 0xFFFFFFFFFFFFFFFF (macOS charge limit / optimized charging)\n")},

      {"on battery with an estimate of 135 minutes",
       [] {
         Machine m = onBattery();
         // 135 minutes is 2h 15m. The system's estimate does not replace the one worked out from
         // the current draw; both are printed.
         setSource(m, "Time to Empty", Value(135));
         return m;
       },
       "battery 80%  7.50 W\n"
       "  macOS estimate : 2h 15m\n"
       "  at current draw: 4h 48m\n"
       "  system load    : 7.5 W  (adapter - battery)\n"
       "  battery flow   : -7.5 W  (discharging)\n"
       "  energy         : unavailable\n"
       "  raw: 3000 mAh @ 625 mA\n"},

      {"4000 mAh at 1500 mA lasts 160 minutes",
       [] {
         Machine m = onBattery();
         // 12 V * 1.5 A = 18 W, and 4000 * 60 / 1500 = 160 minutes, or 2h 40m.
         m.battery["InstantAmperage"] = Value(-1500);
         m.battery["AppleRawCurrentCapacity"] = Value(4000);
         return m;
       },
       "battery 80%  18.00 W\n"
       "  macOS estimate : calculating\n"
       "  at current draw: 2h 40m\n"
       "  system load    : 18.0 W  (adapter - battery)\n"
       "  battery flow   : -18.0 W  (discharging)\n"
       "  energy         : unavailable\n"
       "  raw: 4000 mAh @ 1500 mA\n"},

      {"41 mAh at 5 mA lasts exactly 492 minutes",
       [] {
         Machine m = onBattery();
         // 41 * 60 / 5 is exactly 492. Dividing first would give 8.2 hours, whose nearest double
         // times 60 lands just under 492 and would be cut to 8h 11m, so the order of the
         // arithmetic matters.
         m.battery["InstantAmperage"] = Value(-5);
         m.battery["AppleRawCurrentCapacity"] = Value(41);
         return m;
       },
       "battery 80%  0.06 W\n"
       "  macOS estimate : calculating\n"
       "  at current draw: 8h 12m\n"
       "  system load    : 0.1 W  (adapter - battery)\n"
       "  battery flow   : -0.1 W  (discharging)\n"
       "  energy         : unavailable\n"
       "  raw: 41 mAh @ 5 mA\n"},

      {"draw estimate beyond any minute count is left out",
       [] {
         Machine m = onBattery();
         // 2^40 mAh at 1 mA is about 6.6e13 minutes, far past a 32-bit count, so the draw line is
         // omitted. The raw line still prints the capacity in full.
         m.battery["InstantAmperage"] = Value(-1);
         m.battery["AppleRawCurrentCapacity"] = Value(int64_t{1} << 40);
         return m;
       },
       "battery 80%  0.01 W\n"
       "  macOS estimate : calculating\n"
       "  system load    : 0.0 W  (adapter - battery)\n"
       "  battery flow   : -0.0 W  (discharging)\n"
       "  energy         : unavailable\n"
       "  raw: 1099511627776 mAh @ 1 mA\n"},

      {"negative capacity gives a negative estimate",
       [] {
         Machine m = onBattery();
         // -100 * 60 / 625 = -9.6, cut toward zero to -9; rounding down would show -10.
         m.battery["AppleRawCurrentCapacity"] = Value(-100);
         return m;
       },
       "battery 80%  7.50 W\n"
       "  macOS estimate : calculating\n"
       "  at current draw: -9m\n"
       "  system load    : 7.5 W  (adapter - battery)\n"
       "  battery flow   : -7.5 W  (discharging)\n"
       "  energy         : unavailable\n"
       "  raw: -100 mAh @ 625 mA\n"},

      {"charger without a rating",
       [] {
         Machine m = onAC();
         // The charger line depends on the wattage: without it the description is not shown
         // either. The adapter input line comes from telemetry and stays.
         m.adapter = Value::dict({{"Description", Value("USB-C Power Adapter")}});
         return m;
       },
       "battery 80%  charging\n"
       "  state          : charging\n"
       "  full in        : 1h 15m\n"
       "  adapter in     : 61.2 W (20.1V 3.04A)\n"
       "  system load    : 36.0 W  (adapter - battery)\n"
       "  battery flow   : +25.2 W  (charging)\n"
       "  energy         : unavailable\n"
       "  raw: 3000 mAh @ 2000 mA\n"},

      {"charger rated 96 W without a description",
       [] {
         Machine m = onAC();
         // The reverse case keeps the line and puts the plain word "charger" where the description
         // would be.
         m.adapter = Value::dict({{"Watts", Value(96)}});
         return m;
       },
       "battery 80%  charging\n"
       "  state          : charging\n"
       "  full in        : 1h 15m\n"
       "  charger        : 96W charger\n"
       "  adapter in     : 61.2 W (20.1V 3.04A)\n"
       "  system load    : 36.0 W  (adapter - battery)\n"
       "  battery flow   : +25.2 W  (charging)\n"
       "  energy         : unavailable\n"
       "  raw: 3000 mAh @ 2000 mA\n"},

      {"charging without telemetry: nothing measures the system load",
       [] {
         Machine m = onAC();
         // Load is adapter input minus battery flow, so losing the telemetry leaves it unknown
         // while charging. The battery flow needs just voltage and current and is still printed.
         m.battery.erase("PowerTelemetryData");
         return m;
       },
       "battery 80%  charging\n"
       "  state          : charging\n"
       "  full in        : 1h 15m\n"
       "  charger        : 96W USB-C Power Adapter\n"
       "  system load    : not measured (the charger's input is not reported)\n"
       "  battery flow   : +25.2 W  (charging)\n"
       "  energy         : unavailable\n"
       "  raw: 3000 mAh @ 2000 mA\n"},

      {"no power-source summary",
       [] {
         Machine m = onBattery();
         // The percentage falls back to 0 and the machine is reported as running on battery, while
         // power and capacity still come from the battery service.
         m.powerSources = std::nullopt;
         return m;
       },
       "battery 0%  7.50 W\n"
       "  macOS estimate : calculating\n"
       "  at current draw: 4h 48m\n"
       "  system load    : 7.5 W  (adapter - battery)\n"
       "  battery flow   : -7.5 W  (discharging)\n"
       "  energy         : unavailable\n"
       "  raw: 3000 mAh @ 625 mA\n"},

      {"no battery service",
       [] {
         Machine m = onBattery();
         m.hasBattery = false;
         return m;
       },
       "battery unavailable\n"},

      {"battery without a voltage",
       [] {
         Machine m = onAC();
         // Power is voltage times current, so without a voltage the whole reading is given up,
         // even though current and charger data are present.
         m.battery.erase("Voltage");
         return m;
       },
       "battery unavailable\n"},

      {"the built-in simulated laptop", sim::defaultMachine, kDefaultReport},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the case text names the one that failed.
  for (const auto& c : cases) EXPECT_EQ(report(c.machine()), c.expected) << c.what;
}

// A simulated machine that names another operating system.
class OtherSystem : public SimPlatform {
 public:
  using SimPlatform::SimPlatform;
  // The members are filled by position, so their order must match the declaration of
  // PlatformTexts. The reports below show the first two; the energy source name does not appear
  // because the energy line reads "unavailable".
  PlatformTexts texts() const override {
    return PlatformTexts{"Linux estimate", "Linux charge limit / charge threshold", "powercap",
                         "held by Linux (charge limit / charge threshold)",
                         "battery reports every few s"};
  }
};

// Same readings as in the table, so the label of the estimate and the explanation of the hold are
// the parts that differ. The numbers and the layout must not depend on the system's name.
TEST(PowerReport, SystemNamesComeFromThePlatform) {
  Machine battery = onBattery();
  setSource(battery, "Time to Empty", Value(135));
  OtherSystem onBatteryPlatform(battery);
  EXPECT_EQ(report(onBatteryPlatform),
            "battery 80%  7.50 W\n"
            "  Linux estimate : 2h 15m\n"
            "  at current draw: 4h 48m\n"
            "  system load    : 7.5 W  (adapter - battery)\n"
            "  battery flow   : -7.5 W  (discharging)\n"
            "  energy         : unavailable\n"
            "  raw: 3000 mAh @ 625 mA\n");

  Machine held = onAC();
  holdWith(held, 4660);
  OtherSystem heldPlatform(held);
  EXPECT_EQ(report(heldPlatform),
            notChargingReport(
                "  hold reason    : 0x00001234 (Linux charge limit / charge threshold)\n"));
}

// A stream locale with "," decimals and "." thousands grouping.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The grouping string holds byte values, not digits: "\3" means groups of three, so 3976 would
  // print as 3.976 if the report followed this locale.
  std::string do_grouping() const override { return "\3"; }
};

TEST(PowerReport, StreamLocaleDoesNotChangeNumbers) {
  std::ostringstream out;
  // The locale takes ownership of the facet and deletes it with its last copy, so there is no
  // delete here.
  out.imbue(std::locale(std::locale::classic(), new CommaPunct));
  SimPlatform platform(sim::defaultMachine());
  // Moving the stream carries its locale along, so the report writes to a stream that would print
  // 6.74 as 6,74 unless the code avoids it.
  EXPECT_EQ(report(platform, std::move(out)), kDefaultReport);
}

// Restores the process locale when the test ends.
class ProcessLocale {
 public:
  // A null name only asks for the current locale. The returned text may be overwritten by the next
  // setlocale call, so it is copied into a string.
  ProcessLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {}
  ~ProcessLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  // A copy would restore the locale a second time, at a moment its owner does not expect.
  ProcessLocale(const ProcessLocale&) = delete;
  ProcessLocale& operator=(const ProcessLocale&) = delete;

  // Switches to an installed locale that writes "," as the decimal point.
  bool useCommaLocale() {
    // Locale names and their spelling differ between systems, so several are tried until one is
    // accepted and really uses a comma.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                             "nl_NL.UTF-8", "ru_RU.UTF-8", "es_ES.UTF-8", "de_DE"}) {
      if (std::setlocale(LC_ALL, name) != nullptr && std::localeconv()->decimal_point[0] == ',') {
        return true;
      }
    }
    // The last accepted name may have been one without a comma and would still be in force, so
    // failure has to undo it as well.
    std::setlocale(LC_ALL, saved_.c_str());
    return false;
  }

 private:
  std::string saved_;
};

TEST(PowerReport, ProcessLocaleDoesNotChangeNumbers) {
  ProcessLocale locale;
  // The skip leaves the test at once; the guard's destructor still runs.
  if (!locale.useCommaLocale()) GTEST_SKIP() << "no locale with a comma decimal point is installed";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");  // the locale is really in force
  SimPlatform platform(sim::defaultMachine());
  EXPECT_EQ(report(platform), kDefaultReport);
}

TEST(PowerReport, CommandLineRunsTheReport) {
  // The shell merges error output into the pipe and then prints the exit status as a last line,
  // because pclose would report the status of echo, not of the program. The quotes keep a path
  // with spaces in one piece.
  const std::string command =
      std::string("WATTWARDEN_PLATFORM=sim '") + WW_BINARY + "' --power 2>&1; echo \"status $?\"";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  // One comparison thus covers the normal output, the absence of error output and the exit code.
  EXPECT_EQ(output, std::string(kDefaultReport) + "status 0\n");
}

}  // namespace
}  // namespace ww
