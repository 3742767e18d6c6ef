// CPU and GPU energy from the kernel's powercap RAPL zones
// (<sys>/class/powercap/intel-rapl:*; AMD's driver registers the same tree).
// Each zone's energy_uj is a cumulative counter in microjoules that wraps to
// 0 after max_energy_range_uj. Since 2020 energy_uj is readable by root only,
// so an unprivileged user normally finds no readable zone and the meter is
// unavailable; packaging/99-wattwarden-powercap.rules grants a group access.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/energy_channels.h"
#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {

// One RAPL zone with a readable energy counter, held open for cheap sampling.
struct PowercapZone {
  std::string id;    // directory name, e.g. "intel-rapl:0:1"
  std::string name;  // the zone's own name: "package-0", "core", "uncore", "dram", "psys", ...
  std::optional<uint64_t> maxRange;  // max_energy_range_uj
  UniqueFd energy;                   // energy_uj, opened for reading

  bool isPackage() const { return name.starts_with("package-"); }
  // "intel-rapl:0" for a subzone "intel-rapl:0:1" and for the package itself.
  std::string_view packageId() const;
};

// The zones under <sysRoot>/class/powercap whose energy_uj could be opened
// and read now, in id order. Zones that cannot be read are left out.
std::vector<PowercapZone> openPowercapZones(const std::string& sysRoot);

// The counter's current value; nothing when it cannot be read or is not a
// number. Allocates nothing.
std::optional<uint64_t> readEnergyCounter(const PowercapZone& zone);

// Energy between two readings of a counter that counts modulo maxRange + 1.
// A later reading below the earlier one is a wrap; without a known range (or
// with an earlier reading beyond it) such a pair gives nothing.
std::optional<uint64_t> counterDelta(uint64_t earlier, uint64_t later,
                                     std::optional<uint64_t> maxRange);

// What a zone's channel is: the CPU cores ("core", or the package when it
// has no "core" zone), the integrated graphics ("uncore"), or something else
// the SoC meter leaves out (dram, psys, a package whose cores are measured
// apart).
struct PowercapChannel {
  std::string name;
  EnergyChannelRole role = EnergyChannelRole::kOther;
};
PowercapChannel channelFor(const PowercapZone& zone, bool packageHasCoreZone);

// The readable RAPL zones' counters, one channel each, in microjoules.
class PowercapEnergy : public EnergyChannels {
 public:
  // Nothing when no zone's counter is readable.
  static std::unique_ptr<PowercapEnergy> open(const std::string& sysRoot = "/sys");

  // Reads every counter; false when any one cannot be read.
  bool sample(EnergySample& out) override;
  // A channel whose difference cannot be known (see counterDelta) gets 0.
  bool energyBetween(const EnergySample& earlier, const EnergySample& later,
                     std::vector<ChannelEnergy>& out) override;
  const std::vector<PowercapChannel>& channels() const { return channels_; }

 private:
  PowercapEnergy(std::vector<PowercapZone> zones, std::vector<PowercapChannel> channels);

  std::vector<PowercapZone> zones_;
  std::vector<PowercapChannel> channels_;
};

}  // namespace ww::lnx
