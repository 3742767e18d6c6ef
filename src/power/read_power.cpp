// One snapshot of the battery and the charger.
#include <algorithm>
#include <cmath>

#include "power/int_range.h"
#include "power/readers.h"

namespace ww {

std::optional<Power> readPower(const PowerReadings& readings, std::optional<int> userChargerW) {
  if (!readings.battery) return std::nullopt;
  const BatteryReading& battery = *readings.battery;
  if (!battery.millivolts) return std::nullopt;
  const int64_t mV = *battery.millivolts;
  const int64_t mA = battery.milliamperes.value_or(0);
  const int64_t capacity = battery.remainingMilliampereHours.value_or(0);

  const std::optional<SysPower> sys = systemPower(readings.summary);
  const double batteryW =
      (static_cast<double>(mV) / 1000.0) * (static_cast<double>(mA) / 1000.0);
  const std::optional<Telemetry> tel = telemetryOf(readings.battery);
  const double adapterIn = tel ? tel->adapterIn : 0.0;
  const double systemLoadW = std::max(0.0, adapterIn - batteryW);

  Power p;
  p.watts = std::abs(batteryW);
  p.pct = sys ? sys->pct : 0;
  p.charging = mA > 0;
  p.raw = mA;
  p.minutesRemaining = sys ? sys->minutes : std::nullopt;
  p.capacityMAh = capacity;
  p.drawMA = magnitude(mA);
  p.lpmActive = sys && sys->lpm;
  p.acAttached = sys && sys->ac;
  p.minutesToFull = sys ? sys->toFull : std::nullopt;
  p.adapter = readAdapter(readings.charger, userChargerW);
  p.tel = tel;
  p.holdReason = notChargingReason(readings.battery);
  p.batteryW = batteryW;
  p.systemLoadW = systemLoadW;
  return p;
}

std::optional<Power> readPower(PowerSource& source, std::optional<int> userChargerW) {
  return readPower(source.read(), userChargerW);
}

int64_t notChargingReason(const std::optional<BatteryReading>& battery) {
  return battery ? battery->holdCode.value_or(0) : 0;
}

int64_t notChargingReason(PowerSource& source) { return notChargingReason(source.readBattery()); }

}  // namespace ww
