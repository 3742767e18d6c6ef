// The power-supply class's attribute texts, translated into the battery
// reading, the power-source summary, the charger reading and the gauge
// telemetry: every answer stays within what those promise.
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
#include "platform/linux/power/power_supply_parse.h"

namespace {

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

  const auto battery = batteryReading(snap);
  WW_FUZZ_CHECK(battery.has_value() == systemBattery);
  if (battery) {
    WW_FUZZ_CHECK(battery->holdCode.has_value());
    const int64_t reason = *battery->holdCode;
    const int64_t known = kHoldEndThreshold | kHoldStartThreshold | kHoldInhibited;
    // The batteries' reasons together; none off external power.
    WW_FUZZ_CHECK((reason & ~(known | kHoldUnexplained)) == 0);
    if (!onExternal) WW_FUZZ_CHECK(reason == 0);
    // One battery: its known reasons (never both thresholds), "unexplained"
    // alone, or none.
    if (systemBatteries == 1) {
      WW_FUZZ_CHECK(reason == kHoldUnexplained || (reason & ~known) == 0);
      WW_FUZZ_CHECK((reason & (kHoldEndThreshold | kHoldStartThreshold)) !=
                    (kHoldEndThreshold | kHoldStartThreshold));
    }
    // The publication's number is the source's to give.
    if (battery->gauge) WW_FUZZ_CHECK(!battery->gauge->publication.has_value());
  }

  const auto summary = powerSourceSummary(snap);
  WW_FUZZ_CHECK(summary.has_value() == systemBattery);
  if (summary) {
    WW_FUZZ_CHECK(summary->maxCapacity == 100);
    const auto toEmpty = summary->minutesToEmpty;
    const auto toFull = summary->minutesToFull;
    WW_FUZZ_CHECK(isEstimate(toEmpty) && isEstimate(toFull));
    WW_FUZZ_CHECK(*toEmpty == -1 || *toFull == -1);
    if (*toFull != -1) WW_FUZZ_CHECK(summary->charging);
    WW_FUZZ_CHECK(summary->onExternalPower == onExternal);
  }

  const auto charger = chargerReading(snap);
  WW_FUZZ_CHECK(charger.has_value() == onExternal);
  if (charger) {
    WW_FUZZ_CHECK(charger->description && ww::fuzz::isUtf8(*charger->description));
    if (charger->ratedWatts) WW_FUZZ_CHECK(*charger->ratedWatts >= 1 && *charger->ratedWatts <= 1000);
  }

  const auto telemetry = gaugePublication(snap);
  if (telemetry) {
    WW_FUZZ_CHECK(systemBattery);
    for (const auto& v : {telemetry->systemLoadMilliwatts, telemetry->inputMilliwatts,
                          telemetry->inputMillivolts, telemetry->inputMilliamperes}) {
      if (v) WW_FUZZ_CHECK(*v >= 0);
    }
    if (!onExternal) WW_FUZZ_CHECK(!telemetry->inputMilliwatts.has_value());
  }
  // The same reading is the same publication.
  WW_FUZZ_CHECK(telemetryFingerprint(snap) == telemetryFingerprint(decode(ww::fuzz::asText(data, size))));
  return 0;
}
