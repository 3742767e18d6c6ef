/*
 * Turns the growth of the machine's busy tick count between two calls into joules, using the power
 * model in force at the later call.
 */
#include "platform/linux/energy/cpu_time_energy.h"

#include <utility>


namespace ww::lnx {

CpuTimeEnergy::CpuTimeEnergy(const std::string& procRoot,
                             std::shared_ptr<const CpuModelCell> model)
    : busy_(procRoot), model_(std::move(model)) {}

std::optional<double> CpuTimeEnergy::joulesSincePrevious(TimePoint) {
  const auto now = busy_.ticks();
  // A failed read is stored too, so the following call has no baseline either.
  const auto last = std::exchange(previous_, now);
  if (!now || !last || *now < *last) return std::nullopt;
  const double busySeconds = static_cast<double>(*now - *last) / BusyCpuTime::ticksPerSecond();
  return busySeconds * model_->get().wattsPerBusyCpu;
}

EnergyMeterInfo CpuTimeEnergy::meter() const {
  return {EnergyMeterKind::kCpuTimeModel, {}, model_->get()};
}

}  // namespace ww::lnx
