#include "energy/soc_meter.h"
#include "util/text.h"

#include <utility>

namespace ww {
namespace {

constexpr double kMinInterval = 0.05;  // seconds; shorter intervals restart the baseline


bool isCpuChannel(std::string_view name) {
  return name.starts_with("EACC") || name.starts_with("PACC");
}

bool isGpuChannel(std::string_view name) { return name.find("GPU") != std::string_view::npos; }

}  // namespace

SoCMeter::SoCMeter(std::unique_ptr<EnergyReport> library, Clock& clock)
    : library_(std::move(library)), clock_(clock) {
  if (!library_) return;
  std::optional<EnergyChannelSet> group = library_->copyChannelsInGroup("Energy Model");
  if (!group) return;
  std::optional<EnergyChannelSet> subscribed;
  std::optional<EnergySubscription> sub = library_->createSubscription(*group, subscribed);
  if (!sub) return;
  sub_ = *sub;
  channels_ = subscribed ? std::move(subscribed) : std::move(group);
  available_ = true;
}

double SoCMeter::joules(int64_t value, std::string_view label) {
  if (value <= 0) return 0;
  const auto v = static_cast<double>(value);
  const std::string_view unit = trimmed(label);
  if (unit == "mJ") return v / 1e3;
  if (unit == "uJ" || unit == "\xC2\xB5J") return v / 1e6;
  if (unit == "nJ") return v / 1e9;
  if (unit == "J") return v;
  return 0;
}

void SoCMeter::storeBaseline(TimePoint at) {
  if (!prev_) prev_.emplace();
  std::swap(*prev_, next_);  // the old baseline's buffer takes the next sample
  prevAt_ = at;
}

std::optional<SocWatts> SoCMeter::sample() {
  if (!available_ || !channels_) return std::nullopt;
  if (!library_->createSamples(*sub_, *channels_, next_)) return std::nullopt;
  const TimePoint now = clock_.now();
  if (!prev_ || !prevAt_) {
    storeBaseline(now);
    return std::nullopt;
  }
  const double dt = seconds(now - *prevAt_);
  if (dt <= kMinInterval || !library_->createSamplesDelta(*prev_, next_, delta_)) {
    storeBaseline(now);
    return std::nullopt;
  }

  double cpu = 0;
  double gpu = 0;
  for (const EnergyDelta::Entry& channel : delta_.entries) {
    const int64_t v = library_->simpleGetIntegerValue(channel);
    if (v <= 0) continue;
    const std::string_view name = library_->channelName(channel).value_or(std::string_view{});
    const double j = joules(v, library_->unitLabel(channel).value_or(std::string_view{}));
    if (isCpuChannel(name)) {
      cpu += j;
    } else if (isGpuChannel(name)) {
      gpu += j;
    }
  }
  storeBaseline(now);
  return SocWatts{cpu / dt, gpu / dt};
}

}  // namespace ww
