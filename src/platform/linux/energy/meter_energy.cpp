#include "platform/linux/energy/meter_energy.h"

#include <cmath>
#include <limits>
#include <utility>

namespace ww::lnx {

MeterEnergyChannels::MeterEnergyChannels(std::unique_ptr<MeasuredEnergy> meter, std::string channel,
                                         Clock& clock)
    : meter_(std::move(meter)), channel_(std::move(channel)), clock_(clock) {}

bool MeterEnergyChannels::sample(EnergySample& out) {
  const auto joules = meter_->joulesSincePrevious(clock_.now());
  const bool first = !std::exchange(primed_, true);
  if (!joules) {
    // The meter's next interval starts now; the one before it is lost, so
    // this sample must not become a baseline across it.
    primed_ = false;
    if (!first) return false;
  } else if (std::isfinite(*joules) && *joules > 0) {
    microjoules_ += *joules * 1e6;
  }
  constexpr auto kTop = static_cast<double>(std::numeric_limits<int64_t>::max() / 2);
  if (microjoules_ > kTop) microjoules_ = 0;  // centuries away; restart rather than overflow
  out.counters.assign(1, static_cast<uint64_t>(microjoules_));
  return true;
}

bool MeterEnergyChannels::energyBetween(const EnergySample& earlier, const EnergySample& later,
                                        std::vector<ChannelEnergy>& out) {
  if (earlier.counters.size() != 1 || later.counters.size() != 1) return false;
  const uint64_t a = earlier.counters[0], b = later.counters[0];
  const int64_t microjoules = b >= a ? static_cast<int64_t>(b - a) : 0;
  out.assign(1, ChannelEnergy{channel_, EnergyChannelRole::kCpu,
                              microjoules > 0 ? static_cast<double>(microjoules) / 1e6 : 0.0});
  return true;
}

}  // namespace ww::lnx
