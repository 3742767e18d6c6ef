// The power-supply class's attribute texts, translated into the battery's
// properties, the power-source description, the charger details and the
// gauge telemetry: every answer stays within what those promise.
//
// Input: a tree in the laptop fixtures' shape (tests/fixtures/laptops):
//   [BAT0]                  one /sys/class/power_supply/<name> directory
//   status=Discharging      one attribute file; its text is the value and a
//                           line end, as sysfs gives it
//   platform_profile=...    before any [supply]: the ACPI platform profile
// Lines starting with '#' or "==" are skipped; a supply named again takes
// the later values (a fixture's later sample lists what moved).
#include <cmath>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "platform/linux/power_supply_parse.h"

namespace {

using ww::Value;
using namespace ww::lnx;

constexpr size_t kMaxSupplies = 64;  // as many as the reader takes

PowerSupplySnapshot decode(std::string_view text) {
  PowerSupplySnapshot snap;
  std::map<std::string, Supply> byName;
  Supply* current = nullptr;
  for (const std::string_view line : ww::fuzz::lines(text)) {
    if (line.starts_with('#') || line.starts_with("==")) continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string name(line.substr(1, line.size() - 2));
      if (byName.size() >= kMaxSupplies && byName.count(name) == 0) break;
      current = &byName[name];
      current->name = name;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string value(line.substr(eq + 1));
    value += '\n';
    if (current == nullptr) {
      if (line.substr(0, eq) == "platform_profile") snap.platformProfile = std::move(value);
      continue;
    }
    current->attrs.insert_or_assign(std::string(line.substr(0, eq)), std::move(value));
  }
  for (auto& [name, supply] : byName) snap.supplies.push_back(std::move(supply));
  return snap;
}

bool isIntOrText(const Value& v) { return v.isInteger() || v.isString(); }

std::optional<int64_t> intAt(const Value::Dict& d, const char* key) {
  const auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  return it->second.isInteger() ? it->second.asInt64() : std::nullopt;
}

bool isEstimate(std::optional<int64_t> minutes) {
  return minutes && (*minutes == -1 || (*minutes >= 1 && *minutes <= kMaxEstimateMinutes));
}

// Each attribute read as a number: a number prints back to itself, and its
// milli-units are the micro-units rounded.
void checkReadings(const Supply& s) {
  for (const auto& [key, text] : s.attrs) {
    const Reading r = parseReading(std::string_view(text));
    WW_FUZZ_CHECK(r.kind != Reading::Kind::Missing);
    if (r.kind == Reading::Kind::Number) {
      const Reading again = parseReading(std::string_view(std::to_string(r.number)));
      WW_FUZZ_CHECK(again.kind == Reading::Kind::Number && again.number == r.number);
      const Reading milli = microToMilli(r);
      WW_FUZZ_CHECK(milli.kind == Reading::Kind::Number);
      const __int128 diff = static_cast<__int128>(milli.number) * 1000 - r.number;
      WW_FUZZ_CHECK(diff >= -500 && diff <= 500);
    } else {
      // Without the blanks around it.
      constexpr std::string_view kBlank = " \t\n\r\f\v";
      if (!r.text.empty()) {
        WW_FUZZ_CHECK(kBlank.find(r.text.front()) == std::string_view::npos &&
                      kBlank.find(r.text.back()) == std::string_view::npos);
      }
      WW_FUZZ_CHECK(microToMilli(r).text == r.text);
    }
    if (const auto choice = selectedChoice(text)) {
      // A view of the text, between a '[' and the first ']' after it.
      WW_FUZZ_CHECK(choice->data() > text.data() && choice->data() + choice->size() < text.data() + text.size());
      WW_FUZZ_CHECK(choice->data()[-1] == '[' && choice->data()[choice->size()] == ']');
      WW_FUZZ_CHECK(choice->find(']') == std::string_view::npos);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const PowerSupplySnapshot snap = decode(ww::fuzz::asText(data, size));
  size_t systemBatteries = 0;
  for (const Supply& s : snap.supplies) {
    checkReadings(s);
    if (kindOf(s) == SupplyKind::SystemBattery) ++systemBatteries;
  }
  const bool systemBattery = systemBatteries > 0;
  const bool onExternal = externalOnline(snap);

  const auto props = batteryProperties(snap);
  WW_FUZZ_CHECK(props.has_value() == systemBattery);
  if (props) {
    for (const char* key : {"Voltage", "InstantAmperage", "Amperage", "AppleRawCurrentCapacity"}) {
      if (const auto it = props->find(key); it != props->end()) WW_FUZZ_CHECK(isIntOrText(it->second));
    }
    const auto charger = props->find("ChargerData");
    WW_FUZZ_CHECK(charger != props->end() && charger->second.asDict());
    const auto reason = intAt(*charger->second.asDict(), "NotChargingReason");
    WW_FUZZ_CHECK(reason);
    const int64_t known = kHoldEndThreshold | kHoldStartThreshold | kHoldInhibited;
    // The batteries' reasons together; none off external power.
    WW_FUZZ_CHECK((*reason & ~(known | kHoldUnexplained)) == 0);
    if (!onExternal) WW_FUZZ_CHECK(*reason == 0);
    // One battery: its known reasons (never both thresholds), "unexplained"
    // alone, or none.
    if (systemBatteries == 1) {
      WW_FUZZ_CHECK(*reason == kHoldUnexplained || (*reason & ~known) == 0);
      WW_FUZZ_CHECK((*reason & (kHoldEndThreshold | kHoldStartThreshold)) !=
                    (kHoldEndThreshold | kHoldStartThreshold));
    }
  }

  const auto descriptions = powerSourceDescriptions(snap);
  WW_FUZZ_CHECK(descriptions.has_value() == systemBattery);
  if (descriptions) {
    WW_FUZZ_CHECK(descriptions->size() == 1 && descriptions->front() &&
                  descriptions->front()->asDict());
    const Value::Dict& d = *descriptions->front()->asDict();
    WW_FUZZ_CHECK(intAt(d, "Max Capacity") == 100);
    const auto toEmpty = intAt(d, "Time to Empty");
    const auto toFull = intAt(d, "Time to Full Charge");
    WW_FUZZ_CHECK(isEstimate(toEmpty) && isEstimate(toFull));
    WW_FUZZ_CHECK(*toEmpty == -1 || *toFull == -1);
    const auto lpm = intAt(d, "LPM Active");
    WW_FUZZ_CHECK(lpm == 0 || lpm == 1);
    const auto charging = d.find("Is Charging");
    WW_FUZZ_CHECK(charging != d.end() && charging->second.isBool());
    if (*toFull != -1) WW_FUZZ_CHECK(*charging->second.asBool());
    const auto state = d.find("Power Source State");
    WW_FUZZ_CHECK(state != d.end() && state->second.asString() &&
                  *state->second.asString() == (onExternal ? "AC Power" : "Battery Power"));
    const auto capacity = d.find("Current Capacity");
    if (capacity != d.end()) WW_FUZZ_CHECK(isIntOrText(capacity->second));
  }

  const auto adapter = adapterDetails(snap);
  WW_FUZZ_CHECK(adapter.has_value() == onExternal);
  if (adapter) {
    WW_FUZZ_CHECK(adapter->asDict());
    const Value::Dict& d = *adapter->asDict();
    const auto description = d.find("Description");
    WW_FUZZ_CHECK(description != d.end() && description->second.asString() &&
                  ww::fuzz::isUtf8(*description->second.asString()));
    if (d.count("Watts") != 0) {
      const auto watts = intAt(d, "Watts");
      WW_FUZZ_CHECK(watts && *watts >= 1 && *watts <= 1000);
    }
  }

  const auto telemetry = telemetryProperties(snap);
  if (telemetry) {
    WW_FUZZ_CHECK(systemBattery);
    for (const auto& [key, value] : *telemetry) WW_FUZZ_CHECK(value.isInteger());
    for (const char* key : {"SystemLoad", "SystemPowerIn", "SystemVoltageIn", "SystemCurrentIn"}) {
      if (telemetry->count(key) != 0) WW_FUZZ_CHECK(*intAt(*telemetry, key) >= 0);
    }
    if (!onExternal) WW_FUZZ_CHECK(telemetry->count("SystemPowerIn") == 0);
  }
  // The same reading is the same publication.
  WW_FUZZ_CHECK(telemetryFingerprint(snap) == telemetryFingerprint(decode(ww::fuzz::asText(data, size))));
  return 0;
}
