// One snapshot of the battery and the charger.
#include <algorithm>
#include <cmath>

#include "power/battery_property.h"
#include "power/int_range.h"
#include "power/readers.h"

namespace ww {

std::optional<Power> readPower(PowerSource& live, std::optional<int> userChargerW) {
  // Every step below reads the same moment of the hardware.
  const std::unique_ptr<PowerSource> frozen = live.snapshot();
  PowerSource& source = frozen ? *frozen : live;
  // Held until the snapshot is complete; released on every return.
  const std::unique_ptr<BatteryService> battery = source.openBattery();
  if (!battery) return std::nullopt;
  const std::optional<int64_t> voltage = intProperty(*battery, "Voltage");
  if (!voltage) return std::nullopt;

  std::optional<int64_t> current = intProperty(*battery, "InstantAmperage");
  if (!current) current = intProperty(*battery, "Amperage");
  const int64_t mA = current.value_or(0);
  const int64_t capacity = intProperty(*battery, "AppleRawCurrentCapacity").value_or(0);

  const std::optional<SysPower> sys = systemPower(source);
  const double batteryW =
      (static_cast<double>(*voltage) / 1000.0) * (static_cast<double>(mA) / 1000.0);
  const std::optional<Telemetry> tel = readTelemetry(source);
  const double adapterIn = tel ? tel->adapterIn : 0.0;
  const double systemLoadW = std::max(0.0, adapterIn - batteryW);
  std::optional<Adapter> adapter = readAdapter(source, userChargerW);
  const int64_t hold = notChargingReason(source);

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
  p.adapter = std::move(adapter);
  p.tel = tel;
  p.holdReason = hold;
  p.batteryW = batteryW;
  p.systemLoadW = systemLoadW;
  return p;
}

}  // namespace ww
