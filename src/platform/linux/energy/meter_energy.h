// The energy counters of a machine whose CPU energy comes from one meter (an
// APU's power sensor, or the estimate from CPU time) rather than RAPL's
// zones: one CPU channel whose counter is the meter's energy added up.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/energy_channels.h"
#include "platform/linux/energy/process_energy.h"

namespace ww::lnx {

// One CPU channel named after the meter, counted in microjoules.
class MeterEnergyChannels : public EnergyChannels {
 public:
  MeterEnergyChannels(std::unique_ptr<MeasuredEnergy> meter, std::string channel, Clock& clock);

  // Adds the meter's energy since the previous sample to the counter; false
  // when the meter gives nothing for the interval (the counter then stays,
  // and the next sample starts a new interval).
  bool sample(EnergySample& out) override;
  bool energyBetween(const EnergySample& earlier, const EnergySample& later,
                     std::vector<ChannelEnergy>& out) override;

 private:
  std::unique_ptr<MeasuredEnergy> meter_;
  std::string channel_;
  Clock& clock_;
  bool primed_ = false;         // the meter has a baseline
  double microjoules_ = 0;      // the counter
};

}  // namespace ww::lnx
