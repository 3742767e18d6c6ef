// The system-on-chip's CPU and GPU power, from the energy-report library's
// cumulative counters: energy between two successive samples over the time
// between them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "platform/energy_report.h"

namespace ww {

struct SocWatts {
  double cpu = 0;
  double gpu = 0;
};

class SoCMeter {
 public:
  // Subscribes to the "Energy Model" channels. A missing library, channel
  // group or subscription leaves the meter unavailable for good.
  SoCMeter(std::unique_ptr<EnergyReport> library, Clock& clock);
  SoCMeter(const SoCMeter&) = delete;
  SoCMeter& operator=(const SoCMeter&) = delete;

  // Watts since the previous successful library sample, or nothing: when
  // unavailable, when the library gives no sample, on the first sample, when
  // at most 0.05 s have passed, or when no difference can be made. Every
  // sample obtained from the library becomes the next baseline. Allocates
  // nothing once the buffers have grown to the channel count.
  std::optional<SocWatts> sample();

  bool available() const { return available_; }

  // A channel's count converted to joules by its unit label (trimmed of
  // white space, compared exactly): "mJ", "uJ" or "µJ", "nJ", "J"; any other
  // label gives 0, as does a count that is not positive.
  static double joules(int64_t value, std::string_view label);

 private:
  void storeBaseline(TimePoint at);

  std::unique_ptr<EnergyReport> library_;
  Clock& clock_;
  std::optional<EnergySubscription> sub_;
  std::optional<EnergyChannelSet> channels_;
  std::optional<EnergySample> prev_;  // baseline of the next difference
  std::optional<TimePoint> prevAt_;   // when prev_ was taken
  EnergySample next_;                 // the sample being taken; swapped with prev_
  EnergyDelta delta_;                 // reused by every difference
  bool available_ = false;
};

}  // namespace ww
