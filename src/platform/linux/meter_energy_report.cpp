#include "platform/linux/meter_energy_report.h"

#include <cmath>
#include <limits>
#include <utility>

namespace ww::lnx {
namespace {
constexpr std::string_view kGroup = "Energy Model";
constexpr std::string_view kUnit = "uJ";
}  // namespace

MeterEnergyReport::MeterEnergyReport(std::unique_ptr<MeasuredEnergy> meter, std::string channel,
                                     Clock& clock)
    : meter_(std::move(meter)), channel_("PACC " + std::move(channel)), clock_(clock) {}

std::optional<EnergyChannelSet> MeterEnergyReport::copyChannelsInGroup(std::string_view group) {
  if (group != kGroup || !meter_) return std::nullopt;
  return EnergyChannelSet{std::string(group), {{channel_, std::string(kUnit)}}};
}

std::optional<EnergySubscription> MeterEnergyReport::createSubscription(
    const EnergyChannelSet& channels, std::optional<EnergyChannelSet>& subscribed) {
  if (channels.group != kGroup || channels.channels.size() != 1 ||
      channels.channels[0].name != channel_) {
    return std::nullopt;
  }
  subscribed_ = true;
  subscribed = channels;
  return EnergySubscription{1};
}

bool MeterEnergyReport::createSamples(const EnergySubscription&,
                                      const EnergyChannelSet& channels, EnergySample& out) {
  if (!subscribed_ || channels.channels.size() != 1) return false;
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

bool MeterEnergyReport::createSamplesDelta(const EnergySample& earlier, const EnergySample& later,
                                           EnergyDelta& out) {
  if (earlier.counters.size() != 1 || later.counters.size() != 1) return false;
  const uint64_t a = earlier.counters[0], b = later.counters[0];
  out.entries.assign(1, EnergyDelta::Entry{0, b >= a ? static_cast<int64_t>(b - a) : 0});
  return true;
}

std::optional<std::string_view> MeterEnergyReport::channelName(const EnergyDelta::Entry& entry) {
  if (entry.channel != 0) return std::nullopt;
  return std::string_view(channel_);
}

std::optional<std::string_view> MeterEnergyReport::unitLabel(const EnergyDelta::Entry& entry) {
  if (entry.channel != 0) return std::nullopt;
  return kUnit;
}

}  // namespace ww::lnx
