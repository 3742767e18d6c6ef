// The energy-report library of the system WattWarden was first written for:
// cumulative energy counters of the SoC's channels in a channel group,
// subscribed, sampled and differenced, each difference an integer in the
// unit its label names. reportedEnergy() reads it as this project's named
// channels with joules:
//   - the group is "Energy Model"; the subscribed set, where the library
//     hands one back, else the group, is what is sampled;
//   - a channel whose name starts with "EACC" or "PACC" is the CPU's, one
//     whose name holds "GPU" the GPU's;
//   - the label (trimmed of white space, compared exactly) "mJ", "uJ" or
//     "µJ", "nJ", "J" gives the scale; any other label, and a value that is
//     not positive, give 0 joules.
// Buffers are the caller's and are reused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/energy_channels.h"

namespace ww::dict {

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

// The library's counters as named channels with joules; nothing without
// the library, the channel group or a subscription.
std::unique_ptr<EnergyChannels> reportedEnergy(std::unique_ptr<EnergyReport> library);

// A count in the unit a label names, in joules (see above).
double joulesOf(int64_t value, std::string_view label);

}  // namespace ww::dict
