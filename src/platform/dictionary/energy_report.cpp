#include "platform/dictionary/energy_report.h"

#include <utility>

#include "util/text.h"

namespace ww::dict {
namespace {

EnergyChannelRole roleOf(std::string_view name) {
  if (name.starts_with("EACC") || name.starts_with("PACC")) return EnergyChannelRole::kCpu;
  if (name.find("GPU") != std::string_view::npos) return EnergyChannelRole::kGpu;
  return EnergyChannelRole::kOther;
}

class ReportedEnergy : public EnergyChannels {
 public:
  ReportedEnergy(std::unique_ptr<EnergyReport> library, EnergySubscription sub,
                 EnergyChannelSet channels)
      : library_(std::move(library)), sub_(sub), channels_(std::move(channels)) {}

  bool sample(EnergySample& out) override { return library_->createSamples(sub_, channels_, out); }

  bool energyBetween(const EnergySample& earlier, const EnergySample& later,
                     std::vector<ChannelEnergy>& out) override {
    if (!library_->createSamplesDelta(earlier, later, delta_)) return false;
    out.resize(delta_.entries.size());
    for (size_t i = 0; i < delta_.entries.size(); ++i) {
      const EnergyDelta::Entry& entry = delta_.entries[i];
      const int64_t v = library_->simpleGetIntegerValue(entry);
      ChannelEnergy& e = out[i];
      e.name = library_->channelName(entry).value_or(std::string_view{});
      e.role = roleOf(e.name);
      e.joules = v > 0 ? joulesOf(v, library_->unitLabel(entry).value_or(std::string_view{})) : 0.0;
    }
    return true;
  }

 private:
  std::unique_ptr<EnergyReport> library_;
  EnergySubscription sub_;
  EnergyChannelSet channels_;
  EnergyDelta delta_;  // reused by every difference
};

}  // namespace

double joulesOf(int64_t value, std::string_view label) {
  if (value <= 0) return 0;
  const auto v = static_cast<double>(value);
  const std::string_view unit = trimmed(label);
  if (unit == "mJ") return v / 1e3;
  if (unit == "uJ" || unit == "\xC2\xB5J") return v / 1e6;
  if (unit == "nJ") return v / 1e9;
  if (unit == "J") return v;
  return 0;
}

std::unique_ptr<EnergyChannels> reportedEnergy(std::unique_ptr<EnergyReport> library) {
  if (!library) return nullptr;
  std::optional<EnergyChannelSet> group = library->copyChannelsInGroup("Energy Model");
  if (!group) return nullptr;
  std::optional<EnergyChannelSet> subscribed;
  const std::optional<EnergySubscription> sub = library->createSubscription(*group, subscribed);
  if (!sub) return nullptr;
  EnergyChannelSet channels = subscribed ? std::move(*subscribed) : std::move(*group);
  return std::make_unique<ReportedEnergy>(std::move(library), *sub, std::move(channels));
}

}  // namespace ww::dict
