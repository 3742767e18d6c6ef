#include "sim/summary.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "util/format.h"

namespace ww::simtool {
namespace {

nlohmann::json rounded(const std::optional<double>& v, double unit = 1e-3) {
  if (!v) return nullptr;
  return std::round(*v / unit) * unit + 0.0;
}

std::string speedUp(const RunResult& run) {
  if (run.realS <= 0) return "";
  return format(" (%.0fx)", run.virtualS / run.realS);
}

}  // namespace

std::string summaryText(const Scenario& scenario, Mode mode, const RunResult& run,
                        const Figures& f) {
  std::string out;
  out += "scenario    " + scenario.name + "\n";
  out += std::string("mode        ") + modeName(mode) + "\n";
  out += format("time        %.1f s virtual in %.3f s real", run.virtualS, run.realS);
  out += speedUp(run) + "\n";
  if (f.overCharger.empty()) out += "load        never over the charger\n";
  for (const OverCharger& o : f.overCharger) {
    out += format("over        %.1f s to %.1f s: ", o.startS, o.endS);
    if (o.stoppedAfterS) {
      out += format("drain stopped after %.1f s", *o.stoppedAfterS);
    } else {
      out += "drain never stopped";
    }
    if (o.swingW) out += format("; swing %.2f W", *o.swingW);
    if (o.meanLoadW) out += format("; load %.2f W", *o.meanLoadW);
    if (o.meanCapW) out += format("; cap %.2f W", *o.meanCapW);
    if (o.chargerUsed) {
      out += format("; charger %.2f W, used %.2f", *o.meanAvailableW, *o.chargerUsed);
    }
    if (o.meanBatteryW) out += format("; battery %+.2f W", *o.meanBatteryW);
    if (!o.frontFits) out += "; the front application alone needs more than the charger";
    out += "\n";
  }
  if (f.chargerUsed) {
    out += format("charger     used %.2f over the stretches, battery %+.2f W meanwhile\n",
                  *f.chargerUsed, *f.meanBatteryW);
  }
  out += format("battery     %+.3f Wh over the run (%.3f Wh lost, %.3f Wh drained on the way)\n",
                f.batteryChangeWh, f.batteryLostWh, f.batteryDrainedWh);
  if (f.backgroundKept) {
    out += format("background  %.1f %% of its CPU work kept (%.1f of %.1f CPU-s)\n",
                  *f.backgroundKept * 100.0, f.backgroundDeliveredCpuS, f.backgroundDemandCpuS);
  } else {
    out += "background  asked for no CPU\n";
  }
  return out;
}

std::string summaryJson(const Scenario& scenario, const std::string& source, Mode mode,
                        const RunResult& run, const Figures& f) {
  nlohmann::ordered_json j;
  j["scenario"] = scenario.name;
  j["file"] = source;
  j["mode"] = modeName(mode);
  j["virtual_s"] = rounded(run.virtualS);
  j["real_s"] = rounded(run.realS, 1e-6);
  j["speedup"] = run.realS > 0 ? rounded(run.virtualS / run.realS, 1) : nlohmann::json(nullptr);
  nlohmann::ordered_json overs = nlohmann::ordered_json::array();
  for (const OverCharger& o : f.overCharger) {
    nlohmann::ordered_json x;
    x["start_s"] = rounded(o.startS);
    x["end_s"] = rounded(o.endS);
    x["stopped_after_s"] = rounded(o.stoppedAfterS);
    x["swing_w"] = rounded(o.swingW);
    x["mean_load_w"] = rounded(o.meanLoadW);
    x["mean_cap_w"] = rounded(o.meanCapW);
    x["mean_available_w"] = rounded(o.meanAvailableW);
    x["charger_used"] = rounded(o.chargerUsed, 1e-4);
    x["mean_battery_w"] = rounded(o.meanBatteryW);
    x["front_fits"] = o.frontFits;
    overs.push_back(std::move(x));
  }
  j["over_charger"] = std::move(overs);
  j["charger_used"] = rounded(f.chargerUsed, 1e-4);
  j["mean_battery_w"] = rounded(f.meanBatteryW);
  j["battery_change_wh"] = rounded(f.batteryChangeWh, 1e-4);
  j["battery_lost_wh"] = rounded(f.batteryLostWh, 1e-4);
  j["battery_drained_wh"] = rounded(f.batteryDrainedWh, 1e-4);
  j["background_demand_cpu_s"] = rounded(f.backgroundDemandCpuS);
  j["background_delivered_cpu_s"] = rounded(f.backgroundDeliveredCpuS);
  j["background_kept"] = rounded(f.backgroundKept, 1e-4);
  return j.dump() + "\n";
}

}  // namespace ww::simtool
