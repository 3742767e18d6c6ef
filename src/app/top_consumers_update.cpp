// The controller's top-consumer step of the governor tick: per-process watts
// and the three rows.
#include "app/warden.h"
#include "energy/cpu_power_model.h"
#include "energy/top_consumers.h"
#include "procs/process_table.h"

namespace ww {

void Warden::updateTopConsumers(const ProcessTable& procs) {
  const TimePoint now = platform().clock().now();
  CounterReadings current;
  current.reserve(procs.size());
  for (const Proc& p : procs) {
    const auto e = processEnergy(platform().processes(), p.pid);
    current.push_back(e ? std::optional(EnergyMark{e->total, e->started}) : std::nullopt);
  }

  const auto hideRow = [](MenuItem& row) {
    row.title.clear();
    row.attributedTitle.reset();
    row.hidden = true;
  };

  const EnergyMeterInfo meter = platform().energyMeter();
  energyItem.title = "Energy: " + energyMeterText(meter);
  if (!top.lastEnergyAt) {
    topHeader.title = kTopSampling;
    for (MenuItem& row : topItems) hideRow(row);
  } else if (const double dt = seconds(now - *top.lastEnergyAt); dt > kMinEnergyIntervalSeconds) {
    const auto names = applicationNames(platform().workspace().running());
    const ConsumerMeasurement m = measureConsumers(procs, top.lastEnergy, current, dt, names);
    storeWatts(top.pidWatts, m.watts);
    if (history) recordHistoryConsumers(m.groups, dt);
    topHeader.title = topHeaderText(m.total, meter.estimate());
    for (size_t i = 0; i < topItems.size(); ++i) {
      MenuItem& row = topItems[i];
      if (i >= m.groups.size()) {
        hideRow(row);
        continue;
      }
      row.title = topRowText(m.groups[i], meter.estimate());
      row.attributedTitle = row.title;
      row.monospaced = true;
      row.hidden = false;
    }
  }
  storeCounters(top.lastEnergy, procs, current);
  top.lastEnergyAt = now;
}

}  // namespace ww
