#include "platform/linux/cpu_time_energy.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/linux/proc_parse.h"

namespace ww::lnx {

BusyCpuTime::BusyCpuTime(const std::string& procRoot)
    : procFd_(::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

std::optional<uint64_t> BusyCpuTime::ticks() const {
  if (!procFd_) return std::nullopt;
  char text[512];  // the first line is at most eleven numbers
  const auto n = readOnceAt(procFd_.get(), "stat", text, sizeof text);
  if (!n) return std::nullopt;
  return parseBusyTicks(std::string_view(text, *n));
}

double BusyCpuTime::ticksPerSecond() {
  static const double hz = [] {
    const long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? static_cast<double>(v) : 100.0;
  }();
  return hz;
}

std::optional<double> BusyCpuTime::seconds() const {
  const auto t = ticks();
  if (!t) return std::nullopt;
  return static_cast<double>(*t) / ticksPerSecond();
}

CpuTimeEnergy::CpuTimeEnergy(const std::string& procRoot,
                             std::shared_ptr<const CpuModelCell> model)
    : busy_(procRoot), model_(std::move(model)) {}

std::optional<double> CpuTimeEnergy::joulesSincePrevious(TimePoint) {
  const auto now = busy_.ticks();
  const auto last = std::exchange(previous_, now);
  if (!now || !last || *now < *last) return std::nullopt;
  const double busySeconds = static_cast<double>(*now - *last) / BusyCpuTime::ticksPerSecond();
  return busySeconds * model_->get().wattsPerBusyCpu;
}

EnergyMeterInfo CpuTimeEnergy::meter() const {
  return {EnergyMeterKind::kCpuTimeModel, {}, model_->get()};
}

}  // namespace ww::lnx
