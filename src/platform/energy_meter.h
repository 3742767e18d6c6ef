// Where the machine's energy figures come from: a meter that measures (the
// CPU package's counters, an APU's own power sensor) or an estimate from CPU
// time, with the model that estimate uses.
#pragma once

#include <optional>
#include <string>

namespace ww {

enum class EnergyMeterKind {
  kNone,          // nothing can be measured or estimated
  kCounters,      // the CPU package's energy counters (RAPL on Linux)
  kApuSensor,     // an APU's own power sensor: CPU and integrated GPU together
  kCpuTimeModel,  // estimated from CPU time
};

// Watts per busy CPU, and the machine's power with every CPU idle, learned on
// this machine; a conservative default until then.
struct CpuPowerModel {
  double wattsPerBusyCpu = 3.0;
  std::optional<double> idleFloorW;
  std::optional<std::string> learnedOn;  // "YYYY-MM-DD"; nothing: the default
};

struct EnergyMeterInfo {
  EnergyMeterKind kind = EnergyMeterKind::kNone;
  std::string name;                    // e.g. "RAPL", "amdgpu"; empty for the model
  std::optional<CpuPowerModel> model;  // with kCpuTimeModel
  bool estimate() const { return kind == EnergyMeterKind::kCpuTimeModel; }
};

}  // namespace ww
