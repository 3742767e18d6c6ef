// The energy report of a machine whose CPU energy comes from one meter (an
// APU's power sensor, or the estimate from CPU time) rather than RAPL's
// zones: one CPU channel whose counter is the meter's energy added up.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/energy_report.h"
#include "platform/linux/process_energy.h"

namespace ww::lnx {

// Channel set "Energy Model", one channel "PACC <meter>" in microjoules.
class MeterEnergyReport : public EnergyReport {
 public:
  MeterEnergyReport(std::unique_ptr<MeasuredEnergy> meter, std::string channel, Clock& clock);

  std::optional<EnergyChannelSet> copyChannelsInGroup(std::string_view group) override;
  std::optional<EnergySubscription> createSubscription(
      const EnergyChannelSet& channels, std::optional<EnergyChannelSet>& subscribed) override;
  // Adds the meter's energy since the previous sample to the counter; false
  // when the meter gives nothing for the interval (the counter then stays,
  // and the next sample starts a new interval).
  bool createSamples(const EnergySubscription& sub, const EnergyChannelSet& channels,
                     EnergySample& out) override;
  bool createSamplesDelta(const EnergySample& earlier, const EnergySample& later,
                          EnergyDelta& out) override;
  int64_t simpleGetIntegerValue(const EnergyDelta::Entry& entry) override { return entry.value; }
  std::optional<std::string_view> channelName(const EnergyDelta::Entry& entry) override;
  std::optional<std::string_view> unitLabel(const EnergyDelta::Entry& entry) override;

 private:
  std::unique_ptr<MeasuredEnergy> meter_;
  std::string channel_;
  Clock& clock_;
  bool subscribed_ = false;
  bool primed_ = false;         // the meter has a baseline
  double microjoules_ = 0;      // the counter
};

}  // namespace ww::lnx
