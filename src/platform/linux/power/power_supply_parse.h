// What the kernel's power-supply class says, turned into the typed battery
// reading, power-source summary and charger reading. Pure functions over the
// attribute texts as read from /sys/class/power_supply/<name>/<attribute>;
// no file access here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/power_source.h"

namespace ww::lnx {

// One numeric attribute: missing (no such file, or it could not be read), a
// decimal integer, or text that is not one (empty, garbage, out of the
// 64-bit range).
struct Reading {
  enum class Kind { Missing, Number, Text };
  Kind kind = Kind::Missing;
  int64_t number = 0;  // when Number
  std::string text;    // when Text: the attribute's text without surrounding blanks

  std::optional<int64_t> value() const {
    return kind == Kind::Number ? std::optional<int64_t>(number) : std::nullopt;
  }
};

// Parses an integer attribute: an optional '-' and decimal digits, nothing
// else besides surrounding blanks, and within the signed 64-bit range.
Reading parseReading(std::optional<std::string_view> text);

// A micro-unit reading (µV, µA, µAh, ...) in milli-units, rounded to the
// nearest; text and missing readings pass through.
Reading microToMilli(const Reading& micro);

// The entry in brackets of a choice attribute ("C [PD] PD_PPS" -> "PD");
// nothing when none is marked.
std::optional<std::string_view> selectedChoice(std::string_view text);

// One supply: its directory name and the attributes that were read.
struct Supply {
  std::string name;
  std::map<std::string, std::string, std::less<>> attrs;

  std::optional<std::string_view> attr(std::string_view key) const {
    auto it = attrs.find(key);
    if (it == attrs.end()) return std::nullopt;
    return std::string_view(it->second);
  }
  Reading reading(std::string_view key) const { return parseReading(attr(key)); }
};

// Everything the translation looks at, read in one pass.
struct PowerSupplySnapshot {
  std::vector<Supply> supplies;                 // in name order
  std::optional<std::string> platformProfile;  // /sys/firmware/acpi/platform_profile
};

// The attributes worth reading for a supply of the given `type` text.
std::span<const char* const> attributesFor(std::string_view type);

enum class SupplyKind { SystemBattery, DeviceBattery, External, Other };
// A battery counts as the system's when it is present and not scoped to a
// peripheral (a wireless mouse's battery has scope "Device").
SupplyKind kindOf(const Supply& supply);
bool isOnline(const Supply& supply);
// Some external supply (mains, USB, wireless) is online.
bool externalOnline(const PowerSupplySnapshot& snapshot);

// The battery's direction of flow: +1 into it, -1 out of it, 0 none known.
// "Charging" and "Discharging" say it outright. Any other status ("Full",
// "Not charging", "Unknown", none) leaves it to the facts: a negative raw
// current means discharging (drivers that sign their current use the minus
// sign for that); off external power the battery is the only source, so a
// current can only flow out of it; on external power the battery is held and
// a residual reading is not a flow.
int flowDirection(std::string_view status, std::optional<int64_t> rawRate, bool onExternal);

// Why a battery on external power is not charging (the battery reading's
// hold code): a set of flags, 0 when it is not held.
inline constexpr int64_t kHoldEndThreshold = 0x01;    // charge_control_end_threshold reached
inline constexpr int64_t kHoldStartThreshold = 0x02;  // waiting to fall below charge_control_start_threshold
inline constexpr int64_t kHoldInhibited = 0x04;       // charge_behaviour set to inhibit-charge
inline constexpr int64_t kHoldUnexplained = 0x80;     // "Not charging" without a reason the kernel shows
int64_t holdReason(const Supply& battery, bool onExternal);

// The system batteries combined into one reading (millivolts of the first;
// the current from current_now, else current_avg, signed into the battery;
// the charge; the warmest battery's temperature; the hold code; the gauge's
// publication without its number);
// nothing without a system battery. A figure the kernel does not give as a
// number is nothing.
std::optional<BatteryReading> batteryReading(const PowerSupplySnapshot& snapshot);

// The gauge telemetry the kernel's readings support, without the publication
// number:
//   battery         the system batteries' power, signed (into them positive):
//                   power_now, or current_now times voltage_now, summed;
//   system load     the system's draw, only where it is measured: on battery
//                   power the discharge; on external power the measured input
//                   minus what goes into the batteries;
//   input           the power, voltage and current of the online chargers
//                   that measure them.
// A USB-C port's voltage_now/current_now (UCSI, TCPM) are the negotiated
// contract, not a measurement, and count for nothing. Nothing without a
// system battery or when a battery's rate is unknown.
std::optional<GaugePublication> gaugePublication(const PowerSupplySnapshot& snapshot);

// The attribute texts a new publication of the telemetry changes (the
// batteries' rates, voltages, charges and states; the chargers' presence
// and measured input): equal texts are the same publication.
std::string telemetryFingerprint(const PowerSupplySnapshot& snapshot);

// A USB-C port manager's supply, whose voltage_now/current_now state the
// contract rather than measure the input.
bool reportsContract(std::string_view supplyName);

// One summary of the system batteries together (the one power source they
// are to the user: the charge they hold together, the time it lasts);
// nothing without a system battery. Where a battery's figures are missing,
// the first battery's own summary stands for them.
std::optional<PowerSourceSummary> powerSourceSummary(const PowerSupplySnapshot& snapshot);

// The connected charger: its rating where a USB power-delivery source states
// one, a description always; nothing when no external supply is online.
std::optional<ChargerReading> chargerReading(const PowerSupplySnapshot& snapshot);

// Estimates longer than this are no estimate: a near-zero rate is noise.
inline constexpr int64_t kMaxEstimateMinutes = 48 * 60;

}  // namespace ww::lnx
