// --power --json: the report's figures as one object.
#include "app/json_line.h"
#include "app/json_output.h"
#include "app/power_figures.h"
#include "energy/cpu_power_model.h"
#include "power/measured_load.h"

namespace ww {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kWatts = 2;    // W to 0.01
constexpr int kVolts = 2;    // V to 0.01
constexpr int kAmperes = 3;  // A to 0.001

Json fields(const Power& p, bool hasSummary) {
  // The text report's lines decide what is known: a figure it leaves out or
  // shows as "calculating" or "not measured" is null here. One exception:
  // the time to empty is given whenever the battery is not charging, also on
  // a charger that cannot carry the load, where a status bar needs it most.
  const bool draining = !p.charging;
  const bool charger = p.adapter.has_value();
  const bool input = p.tel && p.tel->hasInput;
  const bool held = p.acAttached && !p.charging && p.holdReason != 0;

  Json j;
  j["battery_available"] = true;
  j["battery_percent"] = hasSummary ? Json(p.pct) : Json(nullptr);
  j["charging"] = p.charging;
  j["ac_attached"] = hasSummary ? Json(p.acAttached) : Json(nullptr);
  j["low_power_mode"] = hasSummary ? Json(p.lpmActive) : Json(nullptr);
  j["battery_w"] = roundedNumber(p.batteryW, kWatts);
  j["time_to_empty_min"] = draining ? orNull(p.minutesRemaining) : Json(nullptr);
  j["time_to_empty_at_draw_min"] = draining ? orNull(minutesAtDraw(p)) : Json(nullptr);
  j["time_to_full_min"] = p.acAttached && p.charging ? orNull(p.minutesToFull) : Json(nullptr);
  j["charger_rated_w"] = charger ? Json(p.adapter->ratedW) : Json(nullptr);
  j["charger_description"] = charger ? Json(p.adapter->desc) : Json(nullptr);
  j["charger_rating_source"] = charger ? Json(p.adapter->userRated ? "user" : "machine") : Json(nullptr);
  j["adapter_in_w"] = input ? roundedNumber(p.tel->adapterIn, kWatts) : Json(nullptr);
  j["adapter_in_v"] = input ? roundedNumber(p.tel->vin, kVolts) : Json(nullptr);
  j["adapter_in_a"] = input ? roundedNumber(p.tel->iin, kAmperes) : Json(nullptr);
  j["system_load_w"] = loadMeasured(p) ? roundedNumber(p.systemLoadW, kWatts) : Json(nullptr);
  j["hold_reason"] = held ? Json(holdCodeText(p.holdReason)) : Json(nullptr);
  j["capacity_mah"] = p.capacityMAh != 0 ? Json(p.capacityMAh) : Json(nullptr);
  j["current_ma"] = p.raw;
  return j;
}

}  // namespace

std::string powerJson(const std::optional<Power>& reading, bool hasSummary,
                      const EnergyMeterInfo& meter) {
  Json j = fields(reading.value_or(Power{}), hasSummary);
  if (!reading) {
    // The same fields, every one null but the first.
    for (Json& value : j) value = nullptr;
    j["battery_available"] = false;
  }
  // Not a battery figure: known with or without one.
  j["energy_meter"] = energyMeterText(meter);
  j["energy_estimated"] = meter.estimate();
  return jsonLine(j);
}

}  // namespace ww
