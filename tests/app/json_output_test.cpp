// --json of --power, --dump and --live: every documented key in its place
// with its type, null where the text report says a value is absent, and the
// values the text report shows, on the simulated machine and on recorded
// sysfs trees.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <locale>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/json_line.h"
#include "forwarding_platform.h"
#include "laptop_fixture.h"
#include "platform/linux/linux_platform.h"
#include "platform/sim/sim_platform.h"
#include "power_machines.h"
#include "power/hm.h"
#include "sim_world.h"
#include "startup/globals.h"
#include "util/format.h"

namespace ww {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;  // keeps the keys in the order written
using testing::SimWorld;

// ---- reading the output ----

// One JSON value from one line; a discarded value when the line is not JSON.
Json parse(std::string_view text) { return Json::parse(text, nullptr, false); }

// Splits with std::getline, so a final newline adds no empty entry: "a\nb\n" gives two lines and
// an empty text gives none. The line counts checked below rely on this, and whether the last line
// was terminated has to be checked separately.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The decimal numbers in a text, in order ("61.2 W (20.1V 3.04A)" gives
// 61.2, 20.1, 3.04), read the same in every locale.
std::vector<double> numbersIn(std::string_view s) {
  std::vector<double> out;
  size_t i = 0;
  while (i < s.size()) {
    // A sign belongs to a number only when a digit follows it directly, so a hyphen inside a word
    // is skipped like other text.
    const bool sign = (s[i] == '-' || s[i] == '+') && i + 1 < s.size() &&
                      std::isdigit(static_cast<unsigned char>(s[i + 1]));
    if (!sign && !std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    // std::from_chars accepts a leading minus but not a leading plus, so a plus is stepped over.
    // For "+3.5" reading starts at the 3, for "-3.5" at the minus.
    const size_t from = s[i] == '+' ? i + 1 : i;
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data() + from, s.data() + s.size(), v);
    // A number that does not fit a double ends the scan, and the numbers read before it are still
    // returned.
    if (ec != std::errc()) break;
    out.push_back(v);
    // Goes on at the first character that was not part of the number, for "20.1V" at the V.
    i = static_cast<size_t>(end - s.data());
  }
  return out;
}

// The JSON types a field can be required to have. kInt demands a value the parser stored as an
// integer, so 80.0 fails it, while kNumber takes integers and floating-point values alike.
enum class Kind { kBool, kInt, kNumber, kString };

// Null matches none of the kinds, so a caller has to deal with null first, as expectShape does.
// The return after the switch is for a value outside the enumeration.
bool hasKind(const Json& v, Kind k) {
  switch (k) {
    case Kind::kBool: return v.is_boolean();
    case Kind::kInt: return v.is_number_integer();
    case Kind::kNumber: return v.is_number();
    case Kind::kString: return v.is_string();
  }
  return false;
}

// One row of an expected object. The position of the row counts as well, because expectShape walks
// the table and the object side by side.
struct Field {
  const char* name;
  Kind kind;
  bool nullable;  // may be null while the battery is available
};

// The --power object, in its order (README.md, "Machine-readable output").
const Field kPowerFields[] = {
    {"battery_available", Kind::kBool, false},
    {"battery_percent", Kind::kInt, true},
    {"charging", Kind::kBool, false},
    {"ac_attached", Kind::kBool, true},
    {"low_power_mode", Kind::kBool, true},
    {"battery_w", Kind::kNumber, false},
    {"time_to_empty_min", Kind::kInt, true},
    {"time_to_empty_at_draw_min", Kind::kInt, true},
    {"time_to_full_min", Kind::kInt, true},
    {"charger_rated_w", Kind::kInt, true},
    {"charger_description", Kind::kString, true},
    {"charger_rating_source", Kind::kString, true},
    {"adapter_in_w", Kind::kNumber, true},
    {"adapter_in_v", Kind::kNumber, true},
    {"adapter_in_a", Kind::kNumber, true},
    {"system_load_w", Kind::kNumber, true},
    {"hold_reason", Kind::kString, true},
    {"capacity_mah", Kind::kInt, true},
    {"current_ma", Kind::kInt, false},
    {"energy_meter", Kind::kString, false},
    {"energy_estimated", Kind::kBool, false},
};

// The fields that are about the battery: the first ones, before the energy
// meter's, which are there with or without a battery.
constexpr size_t kBatteryFieldCount = 19;

// Exactly these keys in this order, each of its type or (where allowed) null.
void expectShape(const Json& j, const Field* begin, const Field* end, bool allNullable) {
  // The assertions here return from this function alone. A caller that goes on to read the fields
  // has to ask HasFatalFailure() first.
  ASSERT_TRUE(j.is_object()) << j;
  // The sizes are compared before the loop because the loop tests only the table's end. With fewer
  // keys than rows the iterator would run past the object.
  ASSERT_EQ(j.size(), static_cast<size_t>(end - begin)) << j;
  auto it = j.begin();
  for (const Field* f = begin; f != end; ++f, ++it) {
    EXPECT_EQ(it.key(), f->name);
    const Json& v = it.value();
    if (v.is_null()) {
      // allNullable is set for a report without a battery. Otherwise a null passes only in the
      // rows marked nullable.
      EXPECT_TRUE(allNullable || f->nullable) << f->name << " is null in " << j;
    } else {
      EXPECT_TRUE(hasKind(v, f->kind)) << f->name << " has the wrong type in " << j;
    }
  }
}

// ---- the text report, taken apart ----

struct TextReport {
  // Stays false for an empty report and for "battery unavailable". The other members then keep
  // their defaults and say nothing about the machine.
  bool available = false;
  int percent = 0;
  std::string headFigure;  // "charging" or "7.50 W"
  bool lowPower = false;
  std::map<std::string, std::string> lines;  // label -> value
  std::string raw;                           // "3000 mAh @ 625 mA"
};

// Takes the report apart by column: the head line first, then one label and value for each further
// line. Labels fill columns 2 to 16 and values start at column 19, so a change to the report's
// layout has to be repeated here.
TextReport readText(const std::string& text) {
  TextReport r;
  const std::vector<std::string> all = lines(text);
  if (all.empty() || all[0] == "battery unavailable") return r;
  r.available = true;
  const std::string& head = all[0];  // battery 80%  7.50 W  [Low Power Mode ON]
  const size_t pct = head.find('%');
  // "battery " is 8 characters long, so the digits run from there to the percent sign. In "battery
  // 80%  7.50 W" the sign is at 10, which gives "80", and the two spaces after it put the figure
  // at 10 + 3 = 13.
  r.percent = std::stoi(head.substr(8, pct - 8));
  std::string rest = head.substr(pct + 3);
  const std::string lpm = "  [Low Power Mode ON]";
  // The marker is cut off the end so that headFigure holds just "charging" or the watts, which are
  // later compared as whole strings.
  if (rest.size() >= lpm.size() && rest.compare(rest.size() - lpm.size(), lpm.size(), lpm) == 0) {
    r.lowPower = true;
    rest.resize(rest.size() - lpm.size());
  }
  r.headFigure = rest;
  for (size_t i = 1; i < all.size(); ++i) {
    const std::string& line = all[i];
    // The raw line has no padded label, so it has to be caught before the column split below. Its
    // prefix is 7 characters long.
    if (line.rfind("  raw: ", 0) == 0) {
      r.raw = line.substr(7);
      continue;
    }
    // A label is padded to 15 characters, and the padding is removed to make the map key. "at
    // current draw" fills the column exactly. A line shorter than 19 characters would make the
    // second substr throw.
    std::string label = line.substr(2, 15);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    r.lines[label] = line.substr(19);
  }
  return r;
}

// A line that was not printed gives nullopt, which differs from a line with an empty value. Many
// JSON nulls are checked against exactly this absence.
std::optional<std::string> lineOf(const TextReport& r, const std::string& label) {
  const auto it = r.lines.find(label);
  return it == r.lines.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// The estimate line's label names the system ("macOS estimate").
std::optional<std::string> estimateLine(const TextReport& r) {
  for (const auto& [label, value] : r.lines) {
    // " estimate" is 9 characters long. Asking for more than 9 demands a system name in front of
    // it.
    if (label.size() > 9 && label.compare(label.size() - 9, 9, " estimate") == 0) return value;
  }
  return std::nullopt;
}

// A minute figure against its line: null where the line is missing or says
// "calculating", otherwise the minutes the line shows.
void expectMinutes(const Json& v, const std::optional<std::string>& line, const char* what) {
  if (!line || *line == "calculating") {
    EXPECT_TRUE(v.is_null()) << what << ": " << v;
    return;
  }
  ASSERT_TRUE(v.is_number_integer()) << what << ": " << v;
  // The JSON minutes are formatted with hm and compared as text, so the shown duration does not
  // have to be parsed back into minutes.
  EXPECT_EQ(hm(v.get<int>()), *line) << what;
}

// A figure the text shows with fewer decimals than the JSON carries.
void expectNear(const Json& v, double shown, double tolerance, const char* what) {
  ASSERT_TRUE(v.is_number()) << what << ": " << v;
  EXPECT_NEAR(v.get<double>(), shown, tolerance) << what;
}

// Checks a --power --json line against the text report of the same reading.
void expectPowerMatchesText(const std::string& jsonText, const std::string& text) {
  SCOPED_TRACE("json: " + jsonText + "text:\n" + text);
  // This check also protects the next one: empty output has no lines and returns here, before
  // back() is called on an empty string.
  ASSERT_EQ(lines(jsonText).size(), 1U);
  ASSERT_EQ(jsonText.back(), '\n');
  Json j = parse(jsonText);  // not const: a missing key reads as null
  ASSERT_FALSE(j.is_discarded());
  const TextReport r = readText(text);
  expectShape(j, std::begin(kPowerFields), std::end(kPowerFields), !r.available);
  // expectShape can only return from itself, so its fatal failures are picked up here. The
  // question covers the whole running test, so after a fatal failure in one case the later cases
  // of a loop stop here too.
  if (::testing::Test::HasFatalFailure()) return;
  // The meter is known with or without a battery: never null.
  ASSERT_TRUE(j["energy_meter"].is_string()) << j;
  ASSERT_TRUE(j["energy_estimated"].is_boolean()) << j;
  const std::string meter = j["energy_meter"].get<std::string>();
  EXPECT_FALSE(meter.empty());
  // The flag and the meter's name have to agree both ways: an estimate carries the prefix, and a
  // measured meter must not.
  EXPECT_EQ(j["energy_estimated"] == true, meter.rfind("estimated from CPU time, ", 0) == 0)
      << meter;
  EXPECT_EQ(j["battery_available"], r.available);
  if (!r.available) {
    // Field 0 is battery_available itself, so the walk covers fields 1 to 18. Fields 19 and 20
    // belong to the energy meter and were checked above.
    size_t field = 1;
    for (auto it = std::next(j.begin()); field < kBatteryFieldCount; ++it, ++field) {
      EXPECT_TRUE(it->is_null()) << it.key();
    }
    return;
  }
  EXPECT_EQ(lineOf(r, "energy"), meter);

  // Without a power-source summary the text shows 0 %; the JSON says unknown.
  if (j["battery_percent"].is_null()) {
    EXPECT_EQ(r.percent, 0);
    EXPECT_TRUE(j["ac_attached"].is_null());
    EXPECT_TRUE(j["low_power_mode"].is_null());
  } else {
    EXPECT_EQ(j["battery_percent"], r.percent);
  }
  // While charging, the head line shows the word in place of the watts, so the size of battery_w
  // is then checked only against the "battery flow" line further down.
  EXPECT_EQ(j["charging"], r.headFigure == "charging");
  const double batteryW = j["battery_w"].get<double>();
  if (r.headFigure != "charging") {
    // The head line shows a magnitude and the JSON a signed value. With -7.5 in the JSON, fabs and
    // the same two decimals give "7.50 W", so the strings can be compared exactly.
    EXPECT_EQ(format("%.2f W", std::fabs(batteryW)), r.headFigure);
  }
  // Comparing with true turns null into false. Unknown and off therefore both go with a report
  // that has no Low Power Mode marker, and the next line treats ac_attached the same way against
  // the "state" line.
  EXPECT_EQ(j["low_power_mode"] == true, r.lowPower);
  EXPECT_EQ(j["ac_attached"] == true, lineOf(r, "state").has_value());

  expectMinutes(j["time_to_full_min"], lineOf(r, "full in"), "time_to_full_min");
  if (lineOf(r, "state") == "AC attached, not charging") {
    // On a charger and not charging: the text leaves the times to empty out,
    // the JSON gives them (the recorded weak charger below checks values).
    EXPECT_TRUE(j["time_to_empty_min"].is_null() || j["time_to_empty_min"].is_number_integer());
    EXPECT_TRUE(j["time_to_empty_at_draw_min"].is_null() ||
                j["time_to_empty_at_draw_min"].is_number_integer());
  } else {
    expectMinutes(j["time_to_empty_min"], estimateLine(r), "time_to_empty_min");
    expectMinutes(j["time_to_empty_at_draw_min"], lineOf(r, "at current draw"),
                  "time_to_empty_at_draw_min");
  }

  if (const auto hold = lineOf(r, "hold reason")) {
    ASSERT_TRUE(j["hold_reason"].is_string());
    // The JSON carries the bare code while the text goes on with an explanation in parentheses.
    // Including " (" in the prefix makes sure that the code ends there and is not merely the start
    // of a longer one.
    EXPECT_EQ(hold->rfind(j["hold_reason"].get<std::string>() + " (", 0), 0U) << *hold;
  } else {
    EXPECT_TRUE(j["hold_reason"].is_null());
  }

  if (const auto charger = lineOf(r, "charger")) {
    ASSERT_TRUE(j["charger_rated_w"].is_number_integer());
    const bool user = j["charger_rating_source"] == "user";
    EXPECT_TRUE(user || j["charger_rating_source"] == "machine");
    // Rebuilds the whole line from three JSON fields. With 30, "pd charger" and the source
    // "machine" it must read "30W pd charger", and a source of "user" adds the suffix.
    EXPECT_EQ(*charger, std::to_string(j["charger_rated_w"].get<int>()) + "W " +
                            j["charger_description"].get<std::string>() +
                            (user ? " (your setting)" : ""));
  } else {
    EXPECT_TRUE(j["charger_rated_w"].is_null());
    EXPECT_TRUE(j["charger_description"].is_null());
    EXPECT_TRUE(j["charger_rating_source"].is_null());
  }

  if (const auto adapter = lineOf(r, "adapter in")) {
    const std::vector<double> n = numbersIn(*adapter);  // W, V, A
    ASSERT_EQ(n.size(), 3U) << *adapter;
    // Watts and volts are shown with one decimal, so they may differ from the JSON by 0.05, and
    // amperes with two decimals by 0.005. The small extra absorbs binary rounding: 20.15 in the
    // JSON against a shown 20.1 is already 0.05 apart.
    expectNear(j["adapter_in_w"], n[0], 0.0501, "adapter_in_w");
    expectNear(j["adapter_in_v"], n[1], 0.0501, "adapter_in_v");
    expectNear(j["adapter_in_a"], n[2], 0.00501, "adapter_in_a");
  } else {
    EXPECT_TRUE(j["adapter_in_w"].is_null());
    EXPECT_TRUE(j["adapter_in_v"].is_null());
    EXPECT_TRUE(j["adapter_in_a"].is_null());
  }

  // The load line has to be there. If it is missing, the empty text holds no number and the
  // assertion below fails.
  const std::string load = lineOf(r, "system load").value_or("");
  if (load.rfind("not measured", 0) == 0) {
    EXPECT_TRUE(j["system_load_w"].is_null());
  } else {
    const std::vector<double> n = numbersIn(load);
    ASSERT_FALSE(n.empty()) << load;
    expectNear(j["system_load_w"], n[0], 0.0501, "system_load_w");
  }
  const std::vector<double> flow = numbersIn(lineOf(r, "battery flow").value_or(""));
  ASSERT_FALSE(flow.empty());
  // The flow line keeps its sign, so this comparison also covers the direction: a draining battery
  // must be negative in both outputs.
  EXPECT_NEAR(batteryW, flow[0], 0.0501);

  const std::vector<double> raw = numbersIn(r.raw);  // mAh, mA
  ASSERT_EQ(raw.size(), 2U) << r.raw;
  // The text writes 0 mAh when no usable capacity is known, and the JSON then has to say null
  // instead of 0.
  if (raw[0] == 0) {
    EXPECT_TRUE(j["capacity_mah"].is_null());
  } else {
    EXPECT_EQ(j["capacity_mah"].get<double>(), raw[0]);
  }
  // The raw line shows the current without its sign. "3000 mAh @ 625 mA" gives 3000 and 625, and
  // the JSON may hold -625.
  EXPECT_EQ(std::fabs(j["current_ma"].get<double>()), raw[1]);
}

// ---- numbers ----

TEST(JsonNumbers, RoundedAsTheTextRoundsAndWrittenShort) {
  // Apart from plain rounding, the cases pin that -0.001 becomes 0.0 without a minus sign, that
  // the binary tail of 0.1 + 0.2 disappears, that a whole number keeps its ".0", and that NaN and
  // both infinities become null, since JSON has no way to write them.
  const struct {
    double value;
    int decimals;
    const char* json;
  } cases[] = {
      {6.741, 2, "6.74"},       {-10.08, 2, "-10.08"},  {1.365, 3, "1.365"},
      {34.241, 2, "34.24"},     {25.2, 2, "25.2"},      {36.0, 2, "36.0"},
      {-0.001, 2, "0.0"},       {0.0, 2, "0.0"},        {12.346, 2, "12.35"},
      {0.1 + 0.2, 2, "0.3"},    {1e20, 2, "1e+20"},     {std::nan(""), 2, "null"},
      {HUGE_VAL, 2, "null"},    {-HUGE_VAL, 3, "null"},
  };
  for (const auto& c : cases) {
    // The written text is compared, not the value. A check on the value would accept -0.0 for 0.0
    // and would not notice extra digits.
    EXPECT_EQ(roundedNumber(c.value, c.decimals).dump(), c.json) << c.value;
  }
  EXPECT_EQ(roundedNumber(std::optional<double>(), 2).dump(), "null");
}

// ---- --power on the simulated machine ----

using sim::Machine;
using testing::onAC;
using testing::onBattery;

// Works on its own copy of the machine: the first source's dictionary is copied, changed and put
// back whole. The machine must have a power source and the first must be a dictionary, as neither
// is checked.
Machine withSource(Machine m, const char* key, Value v) {
  Value::Dict d = *(*m.powerSources)[0]->asDict();
  d[key] = std::move(v);
  (*m.powerSources)[0] = Value(d);
  return m;
}

// An absent value removes the key, which makes the property "not reported". That is a different
// case from a property that is present and zero.
Machine withBattery(Machine m, const char* key, std::optional<Value> v) {
  if (v) {
    m.battery.insert_or_assign(key, *v);
  } else {
    m.battery.erase(key);
  }
  return m;
}

// On AC, 10.08 W out of the battery, held with this code.
Machine held(int64_t code) {
  // onAC() charges by itself, and a hold code is not shown while charging, so the current has to
  // be turned negative as well. -800 mA at 12.6 V gives the 10.08 W.
  Machine m = withBattery(onAC(), "InstantAmperage", Value(-800));
  return withBattery(m, "ChargerData", Value::dict({{"NotChargingReason", Value(code)}}));
}

// The machine is a function, so it is built when the case runs and not while the table is
// initialised, and each run starts from a fresh one.
struct PowerCase {
  const char* what;
  std::function<Machine()> machine;
};

// The cases vary what the machine reports: values missing, zero, negative or very large. Each
// should make the text drop or change a line, and the JSON has to follow with null or the same
// figure.
const PowerCase kPowerCases[] = {
    {"discharging with Low Power Mode on", [] { return withSource(onBattery(), "LPM Active", Value(1)); }},
    {"on battery with an estimate of 135 minutes",
     [] { return withSource(onBattery(), "Time to Empty", Value(135)); }},
    {"charging", onAC},
    {"charging, time to full not estimated yet",
     [] { return withSource(onAC(), "Time to Full Charge", Value(-1)); }},
    {"no current", [] { return withBattery(onBattery(), "InstantAmperage", Value(0)); }},
    {"capacity not reported",
     [] { return withBattery(onBattery(), "AppleRawCurrentCapacity", std::nullopt); }},
    {"negative capacity", [] { return withBattery(onBattery(), "AppleRawCurrentCapacity", Value(-100)); }},
    {"draw estimate beyond any minute count",
     [] {
       // 2^40 mAh at 1 mA lasts 2^40 hours, about 6.6e13 minutes, which does not fit a 32-bit int.
       // Both outputs have to treat such an estimate in the same way.
       Machine m = withBattery(onBattery(), "InstantAmperage", Value(-1));
       return withBattery(m, "AppleRawCurrentCapacity", Value(int64_t{1} << 40));
     }},
    {"on AC, not charging, no hold", [] { return held(0); }},
    {"hold code 4660", [] { return held(4660); }},
    {"negative hold code", [] { return held(-1); }},
    {"hold code while charging is not shown",
     [] { return withBattery(onAC(), "ChargerData", Value::dict({{"NotChargingReason", Value(7)}})); }},
    {"charger without a rating",
     [] {
       Machine m = onAC();
       m.adapter = Value::dict({{"Description", Value("USB-C Power Adapter")}});
       return m;
     }},
    {"charger without a description",
     [] {
       Machine m = onAC();
       m.adapter = Value::dict({{"Watts", Value(96)}});
       return m;
     }},
    {"the user's rating stands in for a charger that states none",
     [] {
       Machine m = onAC();
       m.adapter = Value::dict({{"Description", Value("AC adapter")}});
       // The adapter above states no Watts, so the rating can come only from this setting. This is
       // the case that exercises the "(your setting)" suffix.
       m.settings["chargerWatts"] = Value(65);
       return m;
     }},
    {"a description with quotes, a backslash and a tab",
     [] {
       Machine m = onAC();
       m.adapter = Value::dict({{"Watts", Value(45)}, {"Description", Value("\"PD\" C:\\x\tE\xC3\xA9")}});
       return m;
     }},
    {"no telemetry: nothing measures the load", [] { return withBattery(onAC(), "PowerTelemetryData", std::nullopt); }},
    {"telemetry without the charger's input",
     [] {
       // The load is present but the charger's input is not, so the adapter fields and
       // system_load_w are tested independently of each other.
       return withBattery(onAC(), "PowerTelemetryData",
                          Value::dict({{"SystemLoad", Value(30000)},
                                       {"SystemLoadAccumulatorCount", Value(2)}}));
     }},
    {"no power-source summary",
     [] {
       Machine m = onBattery();
       m.powerSources = std::nullopt;
       return m;
     }},
    {"no battery service",
     [] {
       Machine m = onBattery();
       m.hasBattery = false;
       return m;
     }},
    {"battery without a voltage", [] { return withBattery(onAC(), "Voltage", std::nullopt); }},
    {"the built-in simulated laptop", sim::defaultMachine},
};

TEST(PowerJson, EveryCaseAgreesWithTheTextReport) {
  for (const PowerCase& c : kPowerCases) {
    SCOPED_TRACE(c.what);
    // One world serves both runs, so the text and the JSON are readings of the same machine.
    SimWorld w(c.machine());
    ASSERT_EQ(w.run({"--power"}), 0);
    // The text is copied before the second run. After that run w.out has to hold the JSON line
    // alone, as expectPowerMatchesText accepts exactly one line.
    const std::string text = w.out.str();
    ASSERT_EQ(w.run({"--power", "--json"}), 0);
    EXPECT_EQ(w.err.str(), "");
    expectPowerMatchesText(w.out.str(), text);
  }
}

// The whole line, to the byte, for a few cases: the order of the keys, the
// rounding, null, and text that is not UTF-8.
TEST(PowerJson, WholeLines) {
  // The figures can be worked out by hand. Time to empty is capacity over current: 3000 mAh at 625
  // mA is 4.8 h or 288 minutes, and 3976 at 535 gives 445.9, written as 445. On a charger the load
  // is the input plus what the battery gives: 27.5 + 6.74 = 34.24 W and 61.23 + 10.08 = 71.31 W.
  // The hold code -1 is written as the 64-bit pattern of that number.
  const struct {
    const char* what;
    std::function<Machine()> machine;
    const char* line;
  } cases[] = {
      {"the built-in simulated laptop: on the charger, draining", sim::defaultMachine,
       R"({"battery_available":true,"battery_percent":80,"charging":false,"ac_attached":true,)"
       R"("low_power_mode":false,"battery_w":-6.74,"time_to_empty_min":null,)"
       R"("time_to_empty_at_draw_min":445,"time_to_full_min":null,"charger_rated_w":30,)"
       R"("charger_description":"pd charger","charger_rating_source":"machine",)"
       R"("adapter_in_w":27.5,"adapter_in_v":20.15,"adapter_in_a":1.365,"system_load_w":34.24,)"
       R"("hold_reason":null,"capacity_mah":3976,"current_ma":-535,)"
       R"("energy_meter":"IOReport","energy_estimated":false})"},
      {"on battery with Low Power Mode", [] { return withSource(onBattery(), "LPM Active", Value(1)); },
       R"({"battery_available":true,"battery_percent":80,"charging":false,"ac_attached":false,)"
       R"("low_power_mode":true,"battery_w":-7.5,"time_to_empty_min":null,)"
       R"("time_to_empty_at_draw_min":288,"time_to_full_min":null,"charger_rated_w":null,)"
       R"("charger_description":null,"charger_rating_source":null,"adapter_in_w":null,)"
       R"("adapter_in_v":null,"adapter_in_a":null,"system_load_w":7.5,"hold_reason":null,)"
       R"("capacity_mah":3000,"current_ma":-625,"energy_meter":"unavailable",)"
       R"("energy_estimated":false})"},
      {"held with a negative code", [] { return held(-1); },
       R"({"battery_available":true,"battery_percent":80,"charging":false,"ac_attached":true,)"
       R"("low_power_mode":false,"battery_w":-10.08,"time_to_empty_min":null,)"
       R"("time_to_empty_at_draw_min":225,"time_to_full_min":null,"charger_rated_w":96,)"
       R"("charger_description":"USB-C Power Adapter","charger_rating_source":"machine",)"
       R"("adapter_in_w":61.23,"adapter_in_v":20.15,"adapter_in_a":3.039,"system_load_w":71.31,)"
       R"("hold_reason":"0xFFFFFFFFFFFFFFFF","capacity_mah":3000,"current_ma":-800,)"
       R"("energy_meter":"unavailable","energy_estimated":false})"},
      {"no battery service",
       [] {
         Machine m = onAC();
         // The machine starts out on AC with a charger, yet the charger's fields must be null too:
         // without a battery service nothing but the energy meter is reported.
         m.hasBattery = false;
         return m;
       },
       R"({"battery_available":false,"battery_percent":null,"charging":null,"ac_attached":null,)"
       R"("low_power_mode":null,"battery_w":null,"time_to_empty_min":null,)"
       R"("time_to_empty_at_draw_min":null,"time_to_full_min":null,"charger_rated_w":null,)"
       R"("charger_description":null,"charger_rating_source":null,"adapter_in_w":null,)"
       R"("adapter_in_v":null,"adapter_in_a":null,"system_load_w":null,"hold_reason":null,)"
       R"("capacity_mah":null,"current_ma":null,"energy_meter":"unavailable",)"
       R"("energy_estimated":false})"},
  };
  for (const auto& c : cases) {
    SimWorld w(c.machine());
    EXPECT_EQ(w.run({"--power", "--json"}), 0);
    // Adds the newline by hand, so the comparison also fails when the output lacks its final
    // newline or has anything after it.
    EXPECT_EQ(w.out.str(), std::string(c.line) + "\n") << c.what;
  }

  // Bytes that are not UTF-8 become U+FFFD; the rest is escaped as JSON.
  Machine m = onAC();
  // 0xC3 announces a two-byte character, but 0x28 is a plain "(", so the first byte is replaced
  // and the parenthesis stays. 0xFF cannot occur in UTF-8 at all and gives the second replacement
  // character.
  m.adapter = Value::dict({{"Watts", Value(45)}, {"Description", Value("\"PD\"\n\xC3\x28 \xFF")}});
  SimWorld w(m);
  EXPECT_EQ(w.run({"--power", "--json"}), 0);
  const Json j = parse(w.out.str());
  ASSERT_TRUE(j.is_object()) << w.out.str();
  EXPECT_EQ(j["charger_description"], "\"PD\"\n\xEF\xBF\xBD( \xEF\xBF\xBD");
  // Parsing undoes the escapes, so the raw output is searched for them. Inside the raw string
  // literal, \n means a backslash and an n, not a line break.
  EXPECT_NE(w.out.str().find(R"("charger_description":"\"PD\"\n)"), std::string::npos);
}

// ---- --power on recorded sysfs trees ----

// Keeps the settings suite that start-up opens away from the user's own.
class ScopedConfigHome {
 public:
  ScopedConfigHome() {
    // The value is copied at once, because the setenv below may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    dir_ = fs::path(::testing::TempDir()) / ("ww-json-config-" + std::to_string(getpid()));
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  ~ScopedConfigHome() {
    // An unset variable and an empty one are different states, hence the optional: a variable that
    // was not set before is removed again.
    if (saved_) {
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ec;
    // The overload with an error code does not throw on file errors, which matters in a
    // destructor. A directory that was never created is no error either.
    fs::remove_all(dir_, ec);
  }
  // A copy would restore the variable and delete the directory a second time, while the original
  // is still in use.
  ScopedConfigHome(const ScopedConfigHome&) = delete;
  ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;

 private:
  fs::path dir_;
  std::optional<std::string> saved_;
};

struct CommandRun {
  // Starts at -1 so that a run that never reached dispatch cannot pass for a success.
  int status = -1;
  std::string out;
  std::string err;
};

// One command on the Linux platform reading the tree under `sysRoot`.
CommandRun onLinux(const std::string& sysRoot, std::vector<std::string> args) {
  // Declared first, so it is in place before start-up opens the settings and is destroyed last,
  // after the platform that may still use them.
  ScopedConfigHome config;
  // Only /sys is replaced by the tree. /proc is the real one of the machine that runs the test.
  auto platform = lnx::makeLinuxPlatform(lnx::LinuxRoots{.proc = "/proc", .sys = sysRoot});
  const Globals globals = startUp(*platform);
  // The command line is laid out as main receives it, with the program's name in front of the
  // arguments.
  args.insert(args.begin(), "wattwarden");
  std::ostringstream out, err;
  CommandContext ctx{*platform, globals, args, out, err};
  CommandRun r;
  r.status = dispatch(ctx);
  r.out = out.str();
  r.err = err.str();
  return r;
}

std::string sysfsFixture(const std::string& name) {
  return std::string(WW_FIXTURES) + "/sysfs/" + name;
}

TEST(PowerJsonOnLinux, EveryRecordedTreeAgreesWithTheTextReport) {
  // Counts the trees so that a wrong path or an emptied directory fails the test at the end. The
  // loop alone would pass without checking anything.
  size_t trees = 0;
  for (const auto& entry : fs::directory_iterator(std::string(WW_FIXTURES) + "/sysfs")) {
    if (!entry.is_directory()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    const CommandRun text = onLinux(entry.path().string(), {"--power"});
    const CommandRun json = onLinux(entry.path().string(), {"--power", "--json"});
    // The status is compared with the text run's and not with 0: --json must not change how a
    // command ends, whatever the tree holds.
    EXPECT_EQ(json.status, text.status);
    EXPECT_EQ(json.err, "");
    expectPowerMatchesText(json.out, text.out);
    ++trees;
  }
  EXPECT_GE(trees, 10U);
}

TEST(PowerJsonOnLinux, RecordedMachinesFigures) {
  struct Case {
    const char* fixture;
    std::map<std::string, Json> expected;  // the fields this case is about
  };
  // Each case lists only the fields its machine is about. The minutes follow from capacity and
  // current: 4000 mAh at 1500 mA is 160 minutes, and 3976 mAh at 800 mA is 298.2, written as 298.
  const Case cases[] = {
      // 12.6 V × 1.5 A out of the battery, the system's estimate 160 minutes,
      // the platform profile low-power.
      {"discharging",
       {{"battery_percent", 80}, {"ac_attached", false}, {"low_power_mode", true},
        {"battery_w", -18.9}, {"time_to_empty_min", 160}, {"time_to_empty_at_draw_min", 160},
        {"system_load_w", 18.9}, {"capacity_mah", 4000}, {"current_ma", -1500}}},
      // A mains adapter that states no rating and measures no input.
      {"charging",
       {{"charging", true}, {"time_to_full_min", 74}, {"charger_rated_w", nullptr},
        {"system_load_w", nullptr}, {"adapter_in_w", nullptr}, {"battery_w", 25.5}}},
      // A 30 W USB-PD source, and the battery still drains.
      {"weak_charger",
       {{"ac_attached", true}, {"charging", false}, {"battery_w", -10.08},
        {"charger_rated_w", 30}, {"charger_description", "USB-C PD"},
        {"charger_rating_source", "machine"}, {"system_load_w", nullptr},
        // 3976 mAh at 800 mA: the text leaves the times out on a charger.
        {"time_to_empty_min", 298}, {"time_to_empty_at_draw_min", 298}}},
      {"charge_hold", {{"hold_reason", "0x00000001"}, {"battery_w", 0.0}, {"current_ma", 0}}},
      {"no_battery", {{"battery_available", false}, {"battery_percent", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const CommandRun r = onLinux(sysfsFixture(c.fixture), {"--power", "--json"});
    EXPECT_EQ(r.status, 0);
    Json j = parse(r.out);
    ASSERT_TRUE(j.is_object()) << r.out;
    // Looking up a missing key gives null here, so a null expectation does not prove that the key
    // exists. The presence and order of the keys are covered by expectShape in the neighbouring
    // tests.
    for (const auto& [key, value] : c.expected) EXPECT_EQ(j[key], value) << key << " in " << r.out;
  }
}

// Every sample of every recorded laptop, laid out as /sys.
TEST(PowerJsonOnLinux, EveryRecordedLaptopSampleAgreesWithTheTextReport) {
  size_t samples = 0;
  for (const auto& entry : fs::directory_iterator(std::string(WW_FIXTURES) + "/laptops")) {
    if (entry.path().extension() != ".txt") continue;
    const std::string name = entry.path().stem().string();
    std::string error;
    const auto laptop = testing::loadLaptop(name, &error);
    ASSERT_TRUE(laptop.has_value()) << error;
    for (size_t i = 0; i < laptop->samples.size(); ++i) {
      SCOPED_TRACE(name + " sample " + std::to_string(i + 1));
      // A new tree for each sample keeps files of the previous sample from being read along with
      // this one.
      testing::FakeSys sys;
      ASSERT_FALSE(sys.root().empty());
      sys.apply(*laptop, i);
      const CommandRun text = onLinux(sys.root(), {"--power"});
      const CommandRun json = onLinux(sys.root(), {"--power", "--json"});
      expectPowerMatchesText(json.out, text.out);
      ++samples;
    }
  }
  EXPECT_GE(samples, 6U);
}

// ---- --dump ----

// Checks a --dump --json line against the text of the same listing.
void expectDumpMatchesText(const std::string& jsonText, const std::string& text) {
  SCOPED_TRACE("json: " + jsonText + "text:\n" + text);
  ASSERT_EQ(lines(jsonText).size(), 1U);
  Json j = parse(jsonText);
  ASSERT_TRUE(j.is_object());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The comparison of the whole list covers the names, the number and the order of the keys at
  // once.
  EXPECT_EQ(keys, (std::vector<std::string>{"uid", "process_count", "frontmost",
                                            "background_band", "match_actuator", "would_throttle",
                                            "energy_meter", "energy_estimated", "never_slowed",
                                            "media_notice", "band_journal_notice"}));
  const std::vector<std::string> t = lines(text);
  ASSERT_GE(t.size(), 7U);
  ASSERT_TRUE(j["uid"].is_number_integer());
  ASSERT_TRUE(j["process_count"].is_number_integer());
  EXPECT_EQ(t[0], "processes owned by uid " + std::to_string(j["uid"].get<uint32_t>()) + ": " +
                      std::to_string(j["process_count"].get<size_t>()));
  const std::string front = t[1].substr(std::string("frontmost (never throttled): ").size());
  if (front == "nil") {
    EXPECT_TRUE(j["frontmost"].is_null());
  } else {
    EXPECT_EQ(j["frontmost"], front);
  }
  EXPECT_EQ(j["background_band"], t[2].substr(std::string("background band: ").size()));
  ASSERT_TRUE(j["energy_meter"].is_string());
  ASSERT_TRUE(j["energy_estimated"].is_boolean());
  const std::string meter = j["energy_meter"].get<std::string>();
  EXPECT_EQ(t[3], "energy: " + meter);
  EXPECT_EQ(j["match_actuator"], t[4].substr(std::string("Match Charger actuator: ").size()));
  EXPECT_EQ(j["energy_estimated"] == true, meter.rfind("estimated from CPU time, ", 0) == 0)
      << meter;
  const Json list = j["would_throttle"];
  ASSERT_TRUE(list.is_array());
  EXPECT_EQ(t[5], "would throttle: " + std::to_string(list.size()) + " processes");
  const Json kept = j["never_slowed"];
  ASSERT_TRUE(kept.is_array());
  const bool notice = !j["media_notice"].is_null();
  const bool journal = !j["band_journal_notice"].is_null();
  // Seven opening lines, one for each throttled process, the "never slowed" heading, one for each
  // kept process, and up to two notices. Three processes and nothing else make 7 + 3 + 1 = 11.
  // Once this holds, the indexing below stays inside the list.
  ASSERT_EQ(t.size(), 7 + list.size() + 1 + kept.size() + (notice ? 1 : 0) + (journal ? 1 : 0));
  // Starts below any real pid so that the first entry passes. The comparison in the loop is
  // strict, so a pid listed twice fails as well.
  int32_t previous = INT32_MIN;
  for (size_t i = 0; i < list.size(); ++i) {
    // A copy that is not const, so that a missing key reads as null and fails the type check. On a
    // const object the lookup would be undefined.
    Json p = list[i];
    ASSERT_EQ(p.size(), 3U) << p;
    ASSERT_TRUE(p["pid"].is_number_integer() && p["ppid"].is_number_integer() && p["name"].is_string()) << p;
    const int32_t pid = p["pid"].get<int32_t>();
    EXPECT_LT(previous, pid);  // sorted by pid
    previous = pid;
    EXPECT_EQ(t[7 + i], format("  %-7d ppid=%-7d ", pid, p["ppid"].get<int32_t>()) +
                            p["name"].get<std::string>());
  }
  // The heading follows directly after the throttled processes, so its position moves with the
  // length of that list.
  const size_t k0 = 7 + list.size();
  EXPECT_EQ(t[k0], "never slowed: " + std::to_string(kept.size()));
  for (size_t i = 0; i < kept.size(); ++i) {
    Json k = kept[i];
    ASSERT_EQ(k.size(), 4U) << k;
    ASSERT_TRUE(k["pid"].is_number_integer() && k["name"].is_string() && k["reason"].is_string() &&
                k["application"].is_boolean()) << k;
    EXPECT_EQ(t[k0 + 1 + i], format("  %-7d ", k["pid"].get<int32_t>()) +
                                 k["name"].get<std::string>() + ": " +
                                 k["reason"].get<std::string>() +
                                 (k["application"] == true ? "" : " (a process of no application)"));
  }
  if (notice) {
    // The media notice is the last line, or the last but one when the band journal notice follows
    // it.
    EXPECT_EQ(t[t.size() - 1 - (journal ? 1 : 0)], "media use: " + j["media_notice"].get<std::string>());
  }
  if (journal) {
    EXPECT_EQ(t.back(), "band journal: " + j["band_journal_notice"].get<std::string>());
  }
}

sim::Process proc(int32_t pid, int32_t ppid, std::string name, uint32_t uid) {
  sim::Process x;
  x.pid = pid;
  x.ppid = ppid;
  x.name = std::move(name);
  x.uid = uid;
  return x;
}

// Four processes of user 7 listed out of pid order, "Front" in front.
Machine smallMachine() {
  Machine m;
  m.uid = 7;
  // The order 900, 120, 4500 is deliberately unsorted, so the ascending order in the output has to
  // come from the command. Pid 1 is the front application and must not show up among the processes
  // to throttle, and the quotes in the last child's name exercise the escaping.
  m.processes = {proc(900, 1, "b", 7), proc(120, 900, "c", 7), proc(4500, 900, "d \"quoted\"", 7),
                 proc(1, 0, "front", 7)};
  m.apps = {{1, "Front", kRegular, std::nullopt}, {900, "B", kRegular, std::nullopt}};
  m.frontPid = 1;
  return m;
}

TEST(DumpJson, EveryCaseAgreesWithTheText) {
  const struct {
    const char* what;
    std::function<Machine()> machine;
  } cases[] = {
      {"the built-in simulated laptop", sim::defaultMachine},
      {"a small machine listed out of pid order", smallMachine},
      {"no front application",
       [] {
         Machine m = smallMachine();
         // Without a front pid the text says "nil" and the JSON null. The next case keeps the pid
         // and removes only the name.
         m.frontPid.reset();
         return m;
       }},
      {"a front application without a name",
       [] {
         Machine m = smallMachine();
         m.apps[0].name.reset();
         return m;
       }},
      {"a band without a CPU budget",
       [] {
         Machine m = sim::defaultMachine();
         m.bandWithoutBudget = "lower priority only (no CPU budget here)";
         return m;
       }},
      {"no processes",
       [] {
         Machine m = smallMachine();
         m.processes.clear();
         return m;
       }},
      {"media in use, a process of no application, and a rule",
       [] {
         Machine m = smallMachine();
         m.processes.push_back(proc(77, 1, "pw-play", 7));
         // Parent 0 instead of 1 takes the process out from under pid 1, which is the application
         // Front. The case needs a process that belongs to no application.
         m.processes.back().ppid = 0;
         // Pid 120 is given two uses at once. Both outputs have to agree on how such a process is
         // listed.
         m.media = {{120, MediaUse::kCapture}, {120, MediaUse::kPlayback}, {77, MediaUse::kPlayback}};
         m.settings["neverSlow"] = Value::array({"Front"});
         return m;
       }},
      {"no media detection",
       [] {
         Machine m = smallMachine();
         m.mediaNotice = "no PipeWire in this session: calls and media are known by name only";
         return m;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimWorld w(c.machine());
    ASSERT_EQ(w.run({"--dump"}), 0);
    const std::string text = w.out.str();
    ASSERT_EQ(w.run({"--dump", "--json"}), 0);
    EXPECT_EQ(w.err.str(), "");
    expectDumpMatchesText(w.out.str(), text);
    EXPECT_TRUE(w.machine().backgroundLog.empty());  // a listing changes nothing
  }
}

TEST(DumpJson, WholeLineAndNamesThatAreNotUtf8) {
  SimWorld w(smallMachine());
  ASSERT_EQ(w.run({"--dump", "--json"}), 0);
  // The list is sorted as 120, 900, 4500, and "front" is missing although process_count says 4.
  // The band's line uses the delimiter x because its text contains a closing parenthesis followed
  // by a quote, which would end an ordinary raw string.
  EXPECT_EQ(w.out.str(),
            R"({"uid":7,"process_count":4,"frontmost":"Front",)"
            R"x("background_band":"CPU budget 25% of one CPU per application (simulated)",)x"
            R"("match_actuator":"phases",)"
            R"("would_throttle":[{"pid":120,"ppid":900,"name":"c"},{"pid":900,"ppid":1,"name":"b"},)"
            R"({"pid":4500,"ppid":900,"name":"d \"quoted\""}],)"
            R"("energy_meter":"unavailable","energy_estimated":false,)"
            R"("never_slowed":[],"media_notice":null,"band_journal_notice":null})"
            "\n");

  // A kernel name cut after 15 bytes can end inside a character.
  Machine m = smallMachine();
  // processes[1] is pid 120, the lowest pid to be listed, so it is found at index 0 below. The two
  // bytes open a three-byte character and are replaced together by a single U+FFFD.
  m.processes[1].name = "Slack Helper \xE2\x80";
  // The hex escape ends at the "o", which is not a hex digit. A name that went on with a letter
  // from a to f would be read as part of the escape.
  m.apps[0].name = "Fr\xFFont";
  SimWorld cut(m);
  ASSERT_EQ(cut.run({"--dump", "--json"}), 0);
  const Json j = parse(cut.out.str());
  ASSERT_TRUE(j.is_object()) << cut.out.str();
  EXPECT_EQ(j["frontmost"], "Fr\xEF\xBF\xBDont");
  EXPECT_EQ(j["would_throttle"][0]["name"], "Slack Helper \xEF\xBF\xBD");
}

// ---- --live ----

// The simulated machine behind a test clock: every wait moves the machine's
// time on, then runs the test's script.
struct SimHolder {
  explicit SimHolder(Machine m) : sim(std::move(m)) {}
  sim::SimPlatform sim;
};

// SimHolder has to be the first base. Bases are built in the order listed, and ForwardingPlatform
// is handed a reference to sim in its constructor, while an ordinary member would be built only
// after it.
class ScriptedPlatform : private SimHolder, public testing::ForwardingPlatform {
 public:
  ScriptedPlatform(Machine m, std::function<void(Machine&, int t)> script)
      : SimHolder(std::move(m)), ForwardingPlatform(sim), script_(std::move(script)) {
    // Both hooks capture this, so the object has to stay where it was built and outlive the
    // clock's last wait.
    testClock().beforeTimeMoves = [this](Duration d) { sim.machine().advance(d); };
    // The number of waits so far is what the scripts receive as t. The live view waits once for
    // each line, so a script's t is the t_s of the line that first shows its change.
    testClock().afterWait = [this](int waits) {
      // The check allows an empty script, whose call would throw.
      if (script_) script_(sim.machine(), waits);
    };
  }
  Machine& machine() { return sim.machine(); }

 private:
  std::function<void(Machine&, int)> script_;
};

// 12.5 W of CPU and 1.25 W of GPU; the gauge has not published yet.
Machine steadySoc() {
  Machine m;
  // There is no PowerTelemetryData here, so the gauge stays silent until a script calls publish().
  m.battery = {{"Voltage", Value(12600)}, {"InstantAmperage", Value(-800)}};
  // The two CPU channels are added up in the output: 2.5 + 10.0 gives the 12.5 W of cpu_w, and the
  // GPU channel is reported by itself.
  m.channels = {
      {"EACC_CPU", "mJ", 2.5, 0},
      {"PACC0_CPU", "mJ", 10.0, 0},
      {"GPU Energy", "mJ", 1.25, 0},
  };
  return m;
}

// Replaces the whole telemetry dictionary, so a publication without a load has no SystemLoad at
// all and does not keep the former one. The load is in milliwatts. Reusing a sequence number
// offers changed data under an unchanged count.
void publish(Machine& m, int64_t seq, std::optional<int> loadMW) {
  Value::Dict d{{"SystemLoadAccumulatorCount", Value(seq)}};
  if (loadMW) d["SystemLoad"] = Value(*loadMW);
  m.battery.insert_or_assign("PowerTelemetryData", Value(d));
}

// The caller owns the platform, so it can look at the machine and its clock after the run.
CommandRun live(Platform& platform, bool json) {
  const Globals globals = startUp(platform);
  std::vector<std::string> args{"wattwarden", "--live"};
  if (json) args.emplace_back("--json");
  std::ostringstream out, err;
  CommandContext ctx{platform, globals, args, out, err};
  CommandRun r;
  r.status = dispatch(ctx);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Checks --live --json lines against the table of the same run.
void expectLiveMatchesTable(const std::string& jsonText, const std::string& table) {
  const std::vector<std::string> js = lines(jsonText);
  const std::vector<std::string> rows = lines(table);
  // The table has its first two lines even when not a single sample succeeded. The check also
  // makes rows[0] below valid.
  ASSERT_GE(rows.size(), 2U);
  ASSERT_EQ(js.size() + 2, rows.size())
      << "the table has the meter's line and a header, the JSON neither";
  const std::string meterPrefix = "energy: ";
  ASSERT_EQ(rows[0].rfind(meterPrefix, 0), 0U) << rows[0];
  const bool estimated = rows[0].rfind(meterPrefix + "estimated from CPU time, ", 0) == 0;
  for (size_t i = 0; i < js.size(); ++i) {
    SCOPED_TRACE(js[i] + "  vs  " + rows[i + 2]);
    Json j = parse(js[i]);
    ASSERT_TRUE(j.is_object());
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    ASSERT_EQ(keys, (std::vector<std::string>{"t_s", "cpu_w", "gpu_w", "gauge_load_w", "gauge_age_s",
                                              "cpu_estimated"}));
    EXPECT_EQ(j["cpu_estimated"], estimated);
    const std::string& row = rows[i + 2];
    const std::vector<double> n = numbersIn(row);  // t, cpu, gpu, [load,] age
    ASSERT_TRUE(j["t_s"].is_number_integer());
    EXPECT_EQ(j["t_s"].get<double>(), n.at(0));
    // The tilde of an estimate is part of the padded width, so the number becomes a string first
    // and is padded to 6 afterwards. 12.5 and 1.25 give " 12.50W    1.25W", which is 6 + 1 + 2 + 6
    // + 1 = 16 characters, the length cut from the row.
    const std::string cpu = format(estimated ? "~%.2f" : "%.2f", j["cpu_w"].get<double>());
    EXPECT_EQ(format("%6sW  %6.2fW", cpu.c_str(), j["gpu_w"].get<double>()), row.substr(6, 16));
    const Json load = j["gauge_load_w"];
    const Json age = j["gauge_age_s"];
    // The age decides, not the load: a null age means that nothing has been published yet, while a
    // null load with an age means that the latest publication had none.
    if (age.is_null()) {
      // Before the first publication the table shows 0.0.
      EXPECT_TRUE(load.is_null());
      EXPECT_EQ(row.substr(25, 7), "   0.0W");
    } else {
      ASSERT_TRUE(age.is_number_integer());
      // The age is the last number of the row whether or not a load stands before it. A fixed
      // index would be off by one in the rows that show "n/a".
      EXPECT_EQ(age.get<double>(), n.back());
      if (row.find("n/a") != std::string::npos) {
        EXPECT_TRUE(load.is_null());
      } else {
        expectNear(load, n.at(3), 0.0501, "gauge_load_w");
      }
    }
  }
}

struct LiveCase {
  const char* name;
  std::function<void(Machine&, int t)> script;
  size_t lines;
};

TEST(LiveJson, EveryLineAgreesWithTheTableInTwentyVirtualSeconds) {
  const LiveCase cases[] = {
      {"publications restart the age",
       [](Machine& m, int t) {
         if (t == 1) publish(m, 5, 12340);
         // Offers another load under the old sequence number 5. The JSON and the table have to
         // agree on whether that counts as a publication.
         if (t == 2 || t == 3) publish(m, 5, 30000);
         if (t == 4) publish(m, 6, 20060);
       },
       20},
      {"late telemetry, two failed samples",
       [](Machine& m, int t) {
         if (t == 3) publish(m, 5, 7500);
         // Set anew at each step, so sampling works again from step 9 on. Two of the twenty lines
         // are lost, which leaves 18, and the publication at step 8 falls into a second without a
         // line.
         m.samplesFail = t == 7 || t == 8;
         if (t == 8) publish(m, 6, 9000);
       },
       18},
      {"a publication without a load",
       [](Machine& m, int t) {
         if (t == 2) publish(m, 1, 8000);
         if (t == 5) publish(m, 2, std::nullopt);
         if (t == 9) publish(m, 3, 11111);
       },
       20},
      {"every sample fails", [](Machine& m, int) { m.samplesFail = true; }, 0},
  };
  for (const LiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each run uses up its twenty seconds and changes its machine, so both forms get their own
    // platform with the same start and the same script.
    ScriptedPlatform textPlatform(steadySoc(), c.script);
    ScriptedPlatform jsonPlatform(steadySoc(), c.script);
    const TimePoint start = jsonPlatform.machine().now;
    const CommandRun table = live(textPlatform, false);
    const CommandRun json = live(jsonPlatform, true);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "");
    // The time is the machine's own, so the test checks the full span without waiting for it. It
    // has to pass even when samples fail and print nothing.
    EXPECT_EQ(jsonPlatform.machine().now - start, std::chrono::seconds(20));
    EXPECT_EQ(lines(json.out).size(), c.lines);
    expectLiveMatchesTable(json.out, table.out);
  }
}

TEST(LiveJson, NullsBeforeTheFirstPublicationAndForALoadNotReported) {
  // Follows one gauge through its states: silent for two lines, 7456 mW published at step 3, and a
  // publication without a load at step 5.
  ScriptedPlatform platform(steadySoc(), [](Machine& m, int t) {
    if (t == 3) publish(m, 5, 7456);
    if (t == 5) publish(m, 6, std::nullopt);
  });
  const CommandRun r = live(platform, true);
  const std::vector<std::string> js = lines(r.out);
  ASSERT_EQ(js.size(), 20U);
  EXPECT_EQ(js[0], R"({"t_s":1,"cpu_w":12.5,"gpu_w":1.25,"gauge_load_w":null,"gauge_age_s":null,)"
                   R"("cpu_estimated":false})");
  EXPECT_EQ(js[1], R"({"t_s":2,"cpu_w":12.5,"gpu_w":1.25,"gauge_load_w":null,"gauge_age_s":null,)"
                   R"("cpu_estimated":false})");
  // 7456 mW is 7.456 W, written as 7.46 with two decimals. The age starts at 0 on the line of the
  // publication and grows by one on each line after it.
  EXPECT_EQ(js[2], R"({"t_s":3,"cpu_w":12.5,"gpu_w":1.25,"gauge_load_w":7.46,"gauge_age_s":0,)"
                   R"("cpu_estimated":false})");
  EXPECT_EQ(js[3], R"({"t_s":4,"cpu_w":12.5,"gpu_w":1.25,"gauge_load_w":7.46,"gauge_age_s":1,)"
                   R"("cpu_estimated":false})");
  // The new publication restarts the age although it reports no load, and the earlier 7.46 is not
  // carried on.
  EXPECT_EQ(js[4], R"({"t_s":5,"cpu_w":12.5,"gpu_w":1.25,"gauge_load_w":null,"gauge_age_s":0,)"
                   R"("cpu_estimated":false})");
  // The last publication was at second 5, so at second 20 its age is 15.
  EXPECT_EQ(js[19], R"({"t_s":20,"cpu_w":12.5,"gpu_w":1.25,"gauge_load_w":null,"gauge_age_s":15,)"
                    R"("cpu_estimated":false})");
}

TEST(LiveJson, WithoutAnEnergyMeterOneObjectSaysSoAndTheStatusIsOne) {
  // Three different ways to end up without a meter: no library, no channels, and a subscription
  // that fails. Each has to give the same object and the same status.
  const std::function<void(Machine&)> configs[] = {
      [](Machine& m) { m.energyLibrary = false; },
      [](Machine& m) { m.channels.clear(); },
      [](Machine& m) { m.subscriptionFails = true; },
  };
  for (const auto& configure : configs) {
    Machine m = steadySoc();
    configure(m);
    sim::SimPlatform platform(std::move(m));
    const TimePoint start = platform.machine().now;
    const CommandRun r = live(platform, true);
    EXPECT_EQ(r.status, 1);
    // The message goes to the standard output as JSON, so a program that reads the lines finds it
    // there, and the error stream stays empty.
    EXPECT_EQ(r.out, "{\"error\":\"energy meter unavailable\",\"energy_service\":\"IOReport\"}\n");
    EXPECT_EQ(r.err, "");
    // The clock has not moved, which shows that the command gives up before its first wait.
    EXPECT_EQ(platform.machine().now, start);
  }
}

// ---- the switch ----

// What a run printed and returned, to compare two runs.
CommandRun simRun(std::vector<std::string> args) {
  // A new world for each run, so nothing that one command changes can affect the run it is
  // compared with.
  SimWorld w;
  CommandRun r;
  r.status = w.run(std::move(args));
  r.out = w.out.str();
  r.err = w.err.str();
  return r;
}

TEST(JsonSwitch, ChangesOnlyPowerDumpAndLive) {
  using Args = std::vector<std::string>;
  // Runs that print JSON: the number of lines, each an object.
  const std::pair<Args, size_t> json[] = {
      {{"--power", "--json"}, 1},
      {{"--json", "--power"}, 1},
      {{"--dump", "--json"}, 1},
      {{"--json", "--eco", "--dump"}, 1},
      {{"--live", "--json"}, 20},
  };
  for (const auto& [args, count] : json) {
    const CommandRun r = simRun(args);
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), count);
    for (const std::string& line : out) EXPECT_TRUE(parse(line).is_object());
  }

  // Runs whose output is the same as without the switch: other commands,
  // no command (the application), and arguments that are not exactly --json.
  const std::pair<Args, Args> same[] = {
      {{"--help", "--json"}, {"--help"}},
      {{"--version", "--json"}, {"--version"}},
      {{"--json"}, {}},
      {{"--json", "--eco"}, {"--eco"}},
      {{"--restore-all", "--json"}, {"--restore-all"}},
      {{"--throttle-pid", "461", "--json"}, {"--throttle-pid", "461"}},
      {{"--cpu-budget", "30", "--json"}, {"--cpu-budget", "30"}},
      {{"--power", "--JSON"}, {"--power"}},
      {{"--power", "--json=1"}, {"--power"}},
      {{"--power", "-json"}, {"--power"}},
      {{"--dump", "json"}, {"--dump"}},
  };
  for (const auto& [with, without] : same) {
    const CommandRun a = simRun(with);
    const CommandRun b = simRun(without);
    // The trace uses the arguments with the switch, because the list without it can be empty and
    // front() on an empty vector is undefined.
    EXPECT_EQ(a.status, b.status) << with.front();
    EXPECT_EQ(a.out, b.out) << with.front();
    EXPECT_EQ(a.err, b.err) << with.front();
  }
  EXPECT_NE(simRun({"--help"}).out.find("  --json "), std::string::npos);
}

// The program itself prints what the command prints in process.
TEST(JsonSwitch, TheProgramPrintsTheSameLines) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--power", "--json"}, {"--dump", "--json"}, {"--live", "--json"}}) {
    std::string command = std::string("WATTWARDEN_PLATFORM=sim '") + WW_BINARY + "'";
    for (const std::string& a : args) command += " " + a;
    // The shell appends the exit status to the output, so one string comparison covers both what
    // was printed and how the program ended.
    command += "; echo \"status $?\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
    // The expected text comes from the same command run in this process, so the test needs no
    // figures of its own.
    const CommandRun expected = simRun(args);
    EXPECT_EQ(output, expected.out + "status 0\n") << args.front();
  }
}

// ---- locales ----

// A stream locale with "," decimals and "." thousands grouping.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The string holds the byte value 3, not the digit: groups of three characters, so 4500 would
  // come out as 4.500 in a number written through the stream.
  std::string do_grouping() const override { return "\3"; }
};

// Switches the process to an installed locale with a decimal comma and
// restores the one before when it ends.
class CommaLocale {
 public:
  // With a null pointer setlocale only reports the current locale. The returned text may be
  // overwritten by the next call, so it is copied into a string.
  CommaLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {
    // Systems install the same locale under different names, so several are tried, and one counts
    // only if its decimal point really is a comma.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"}) {
      if (std::setlocale(LC_ALL, name) != nullptr && std::localeconv()->decimal_point[0] == ',') {
        active_ = true;
        return;
      }
    }
    // A name may have been accepted and switched to without having a comma, so the former locale
    // is put back before giving up.
    std::setlocale(LC_ALL, saved_.c_str());
  }
  ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  bool active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

// --power and --live in process, the stream imbued with a decimal comma.
std::string underLocale(const std::vector<std::string>& args) {
  // 12346 mW at the second step must be written as 12.35, a figure whose decimal point the test
  // can look for.
  ScriptedPlatform platform(steadySoc(), [](Machine& m, int t) {
    if (t == 2) publish(m, 1, 12346);
  });
  SimWorld world;  // the power report's machine
  std::ostringstream out, err;
  // The locale takes ownership of the facet and deletes it with its last copy, so the new needs no
  // delete.
  out.imbue(std::locale(std::locale::classic(), new CommaPunct));
  const bool isLive = args[1] == "--live";
  // The two platforms have different types, so both are cast to the common base to make the
  // conditional expression valid.
  Platform& p = isLive ? static_cast<Platform&>(platform) : static_cast<Platform&>(world.platform);
  const Globals globals = startUp(p);
  CommandContext ctx{p, globals, args, out, err};
  // An ASSERT would not compile here, because it returns without a value and this function returns
  // a string.
  EXPECT_EQ(dispatch(ctx), 0);
  return out.str();
}

TEST(JsonLocale, DecimalCommaLocaleDoesNotChangeTheNumbers) {
  const std::vector<std::string> power{"wattwarden", "--power", "--json"};
  const std::vector<std::string> liveArgs{"wattwarden", "--live", "--json"};
  // Both reference texts are made before CommaLocale switches the process. They are already
  // written through a stream with a decimal comma, so the stream's locale is tested even where the
  // rest is skipped.
  const std::string powerC = underLocale(power);
  const std::string liveC = underLocale(liveArgs);
  // Checks the literal figures first. If both later runs were wrong in the same way, comparing
  // them with each other would not show it.
  ASSERT_NE(powerC.find("\"battery_w\":-6.74,"), std::string::npos) << powerC;
  ASSERT_NE(liveC.find("\"gauge_load_w\":12.35,"), std::string::npos) << liveC;

  CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a comma decimal point is installed";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");  // the locale is really in force
  EXPECT_EQ(underLocale(power), powerC);
  EXPECT_EQ(underLocale(liveArgs), liveC);
  // Reading it back under the same locale gives the same numbers.
  const Json j = parse(powerC);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["battery_w"].get<double>(), -6.74);
}


// ---- the documentation ----

// Every field the three commands print is in README.md's section on them.
TEST(JsonDocs, EveryFieldIsDocumented) {
  // The README is found two directories above the fixtures.
  std::ifstream in(fs::path(WW_FIXTURES).parent_path().parent_path() / "README.md");
  ASSERT_TRUE(in);
  const std::string readme((std::istreambuf_iterator<char>(in)), {});
  const size_t from = readme.find("\n## Machine-readable output\n");
  ASSERT_NE(from, std::string::npos);
  // The section ends at the next heading of the same level. If it is the last one, find gives npos
  // and the length is larger than what remains, which substr cuts to the end of the text.
  const std::string section = readme.substr(from, readme.find("\n## ", from + 1) - from);

  std::vector<std::string> keys;
  auto collect = [&](const std::string& line) {
    const Json j = parse(line);
    ASSERT_TRUE(j.is_object()) << line;
    for (auto it = j.begin(); it != j.end(); ++it) {
      keys.push_back(it.key());
      // The keys of the objects inside an array are collected from its first element. An empty
      // array adds none, so the simulated laptop has to fill both lists of --dump for the count
      // below to hold.
      if (it->is_array() && !it->empty()) {
        for (auto e = it->front().begin(); e != it->front().end(); ++e) keys.push_back(e.key());
      }
    }
  };
  collect(simRun({"--power", "--json"}).out);
  collect(simRun({"--dump", "--json"}).out);
  collect(lines(simRun({"--live", "--json"}).out).at(0));
  // The error object appears only without a meter, so its two keys need a run of their own.
  Machine none = steadySoc();
  none.energyLibrary = false;
  sim::SimPlatform noMeter(std::move(none));
  collect(live(noMeter, true).out);
  // 21 fields of --power, 11 of --dump, 3 for a throttled process, 4 for a process never slowed, 6
  // of a live line and 2 of the error object. A new field changes this sum, and the loop below
  // then asks for its entry in the README.
  EXPECT_EQ(keys.size(), 21U + 11U + 3U + 4U + 6U + 2U);
  for (const std::string& key : keys) {
    EXPECT_NE(section.find("`" + key + "`"), std::string::npos) << key << " is not in the README";
  }
}

}  // namespace
}  // namespace ww
