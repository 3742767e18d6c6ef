// The controller's learning of the CPU-time model: each power tick gives the
// learner the machine's busy CPU time and a measured total (the CPU
// package's counters where they are the meter, otherwise the battery's
// discharge while no charger is connected); a fit is stored with its date
// and used from then on.
#include "app/warden.h"
#include "energy/cpu_power_model.h"
#include "power/measured_load.h"

namespace ww {

void Warden::learnCpuModel(const Power& reading, TimePoint now) {
  const std::optional<double> busy = platform_.processes().busyCpuSeconds();
  std::optional<double> watts;
  auto source = CpuModelLearner::Source::kBattery;
  if (soc.available() && platform_.energyMeter().kind == EnergyMeterKind::kCounters) {
    watts = live.liveCPU + live.liveGPU;
    source = CpuModelLearner::Source::kCounters;
  } else if (!reading.acAttached && loadMeasured(reading)) {
    watts = reading.systemLoadW;
  }
  if (!cpuLearner.take(now, busy, watts, source)) return;
  ++windowsSinceLearned_;
  if (learnedThisRun_ && windowsSinceLearned_ < kRelearnEveryWindows) return;
  std::optional<CpuPowerModel> model = cpuLearner.fit();
  if (!model) return;
  model->learnedOn = platform_.clock().today();
  if (!model->learnedOn) return;
  learnedThisRun_ = true;
  windowsSinceLearned_ = 0;
  if (!dryRun && globals_.store) (void)storeCpuPowerModel(*globals_.store, *model);
  platform_.useCpuPowerModel(*model);
}

}  // namespace ww
