// The energy-report library: cumulative energy counters of the SoC's
// channels, sampled and differenced. Buffers are the caller's and are reused,
// so sampling allocates nothing once they have grown to the channel count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ww {

struct EnergyChannel {
  std::optional<std::string> name;
  std::optional<std::string> unit;  // unit label, e.g. "mJ", "uJ", "nJ"
};

// A channel set ("channel dictionary").
struct EnergyChannelSet {
  std::string group;
  std::vector<EnergyChannel> channels;
};

struct EnergySubscription {
  uint64_t id = 0;
};

// One sample of every subscribed channel's cumulative counter.
struct EnergySample {
  std::vector<uint64_t> counters;
};

// The difference of two samples: one entry per channel, in channel order.
struct EnergyDelta {
  struct Entry {
    uint32_t channel = 0;
    int64_t value = 0;
  };
  std::vector<Entry> entries;
};

class EnergyReport {
 public:
  virtual ~EnergyReport() = default;
  virtual std::optional<EnergyChannelSet> copyChannelsInGroup(std::string_view group) = 0;
  // `subscribed` may receive the subscribed channel set.
  virtual std::optional<EnergySubscription> createSubscription(
      const EnergyChannelSet& channels, std::optional<EnergyChannelSet>& subscribed) = 0;
  // False when no sample could be taken; `out` is then unspecified.
  virtual bool createSamples(const EnergySubscription& sub, const EnergyChannelSet& channels,
                             EnergySample& out) = 0;
  // False when no difference (or no channel list) could be made.
  virtual bool createSamplesDelta(const EnergySample& earlier, const EnergySample& later,
                                  EnergyDelta& out) = 0;
  virtual int64_t simpleGetIntegerValue(const EnergyDelta::Entry& entry) = 0;
  virtual std::optional<std::string_view> channelName(const EnergyDelta::Entry& entry) = 0;
  virtual std::optional<std::string_view> unitLabel(const EnergyDelta::Entry& entry) = 0;
};

}  // namespace ww
