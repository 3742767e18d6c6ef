// The SoC's energy counters as named channels: each channel says what it
// measures, and the energy it counted between two samples comes in joules.
// Buffers are the caller's and are reused, so sampling allocates nothing
// once they have grown to the channel count.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ww {

enum class EnergyChannelRole { kCpu, kGpu, kOther };

// One sample of every channel's cumulative count, in the source's own units.
struct EnergySample {
  std::vector<uint64_t> counters;
};

// A channel's energy between two samples.
struct ChannelEnergy {
  std::string_view name;  // valid until the next call on the counters
  EnergyChannelRole role = EnergyChannelRole::kOther;
  double joules = 0;  // 0 where the difference is not known
};

class EnergyChannels {
 public:
  virtual ~EnergyChannels() = default;
  // Takes a sample now; false when none could be taken (`out` is then
  // unspecified).
  virtual bool sample(EnergySample& out) = 0;
  // The energy of each channel between two samples; false when no difference
  // can be made.
  virtual bool energyBetween(const EnergySample& earlier, const EnergySample& later,
                             std::vector<ChannelEnergy>& out) = 0;
};

}  // namespace ww
