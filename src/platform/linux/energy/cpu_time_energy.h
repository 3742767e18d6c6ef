// Energy estimated from CPU time: watts per busy CPU times the CPU-seconds
// the whole machine spent busy (/proc/stat), for machines where nothing
// measures the CPU's energy for this user. The model is shared by every
// reader of the estimate and may be replaced while they run.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/energy_meter.h"
#include "platform/linux/energy/busy_cpu_time.h"
#include "platform/linux/energy/process_energy.h"

namespace ww::lnx {

// The model in force; safe from every thread.
class CpuModelCell {
 public:
  CpuPowerModel get() const {
    const std::lock_guard lock(mu_);
    return model_;
  }
  void set(const CpuPowerModel& model) {
    const std::lock_guard lock(mu_);
    model_ = model;
  }

 private:
  mutable std::mutex mu_;
  CpuPowerModel model_;
};

class CpuTimeEnergy : public MeasuredEnergy {
 public:
  CpuTimeEnergy(const std::string& procRoot, std::shared_ptr<const CpuModelCell> model);
  bool readable() const { return busy_.ticks().has_value(); }
  std::optional<double> joulesSincePrevious(TimePoint now) override;
  EnergyMeterInfo meter() const override;

 private:
  BusyCpuTime busy_;
  std::shared_ptr<const CpuModelCell> model_;
  std::optional<uint64_t> previous_;
};

}  // namespace ww::lnx
