// The system-on-chip's CPU and GPU power, from the machine's cumulative
// energy counters: energy between two successive samples over the time
// between them.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/energy_channels.h"

namespace ww {

struct SocWatts {
  double cpu = 0;
  double gpu = 0;
};

class SoCMeter {
 public:
  // Without counters the meter stays unavailable for good.
  SoCMeter(std::unique_ptr<EnergyChannels> counters, Clock& clock);
  SoCMeter(const SoCMeter&) = delete;
  SoCMeter& operator=(const SoCMeter&) = delete;

  // Watts since the previous successful sample, or nothing: when
  // unavailable, when the counters give no sample, on the first sample, when
  // at most 0.05 s have passed, or when no difference can be made. Every
  // sample obtained becomes the next baseline. Allocates nothing once the
  // buffers have grown to the channel count.
  std::optional<SocWatts> sample();

  bool available() const { return counters_ != nullptr; }

 private:
  void storeBaseline(TimePoint at);

  std::unique_ptr<EnergyChannels> counters_;
  Clock& clock_;
  std::optional<EnergySample> prev_;  // baseline of the next difference
  std::optional<TimePoint> prevAt_;   // when prev_ was taken
  EnergySample next_;                 // the sample being taken; swapped with prev_
  std::vector<ChannelEnergy> energy_;  // reused by every difference
};

}  // namespace ww
