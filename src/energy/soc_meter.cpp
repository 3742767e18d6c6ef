#include "energy/soc_meter.h"

#include <utility>

namespace ww {
namespace {

constexpr double kMinInterval = 0.05;  // seconds; shorter intervals restart the baseline

}  // namespace

SoCMeter::SoCMeter(std::unique_ptr<EnergyChannels> counters, Clock& clock)
    : counters_(std::move(counters)), clock_(clock) {}

void SoCMeter::storeBaseline(TimePoint at) {
  if (!prev_) prev_.emplace();
  std::swap(*prev_, next_);  // the old baseline's buffer takes the next sample
  prevAt_ = at;
}

std::optional<SocWatts> SoCMeter::sample() {
  if (!counters_) return std::nullopt;
  if (!counters_->sample(next_)) return std::nullopt;
  const TimePoint now = clock_.now();
  if (!prev_ || !prevAt_) {
    storeBaseline(now);
    return std::nullopt;
  }
  const double dt = seconds(now - *prevAt_);
  if (dt <= kMinInterval || !counters_->energyBetween(*prev_, next_, energy_)) {
    storeBaseline(now);
    return std::nullopt;
  }

  double cpu = 0;
  double gpu = 0;
  for (const ChannelEnergy& channel : energy_) {
    if (!(channel.joules > 0)) continue;
    if (channel.role == EnergyChannelRole::kCpu) {
      cpu += channel.joules;
    } else if (channel.role == EnergyChannelRole::kGpu) {
      gpu += channel.joules;
    }
  }
  storeBaseline(now);
  return SocWatts{cpu / dt, gpu / dt};
}

}  // namespace ww
