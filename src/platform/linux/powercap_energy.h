// CPU and GPU energy from the kernel's powercap RAPL zones
// (<sys>/class/powercap/intel-rapl:*; AMD's driver registers the same tree).
// Each zone's energy_uj is a cumulative counter in microjoules that wraps to
// 0 after max_energy_range_uj. Since 2020 energy_uj is readable by root only,
// so an unprivileged user normally finds no readable zone and the meter is
// unavailable; packaging/99-wattwarden-powercap.rules grants a group access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/energy_report.h"
#include "platform/linux/unique_fd.h"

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

// The channel name the SoC meter sees for a zone: "PACC ..." for the CPU
// cores (the package when it has no "core" zone), "GPU ..." for the
// integrated graphics ("uncore"), and a lower-case "zone ..." name the meter
// ignores for the rest (dram, psys, a package whose cores are measured apart).
std::string channelNameFor(const PowercapZone& zone, bool packageHasCoreZone);

// The energy-report operations over the RAPL zones. Channel set "Energy
// Model", unit "uJ"; one subscription at a time (the latest one counts).
class PowercapEnergyReport : public EnergyReport {
 public:
  explicit PowercapEnergyReport(std::string sysRoot = "/sys");

  // Nothing for any other group, or when no zone's counter is readable.
  std::optional<EnergyChannelSet> copyChannelsInGroup(std::string_view group) override;
  std::optional<EnergySubscription> createSubscription(
      const EnergyChannelSet& channels, std::optional<EnergyChannelSet>& subscribed) override;
  // Reads every subscribed counter; false when any one cannot be read.
  bool createSamples(const EnergySubscription& sub, const EnergyChannelSet& channels,
                     EnergySample& out) override;
  // A channel whose difference cannot be known (see counterDelta) gets 0.
  bool createSamplesDelta(const EnergySample& earlier, const EnergySample& later,
                          EnergyDelta& out) override;
  int64_t simpleGetIntegerValue(const EnergyDelta::Entry& entry) override;
  std::optional<std::string_view> channelName(const EnergyDelta::Entry& entry) override;
  std::optional<std::string_view> unitLabel(const EnergyDelta::Entry& entry) override;

 private:
  std::string sysRoot_;
  std::vector<PowercapZone> zones_;       // found by the latest copyChannelsInGroup
  std::vector<std::string> zoneChannel_;  // the channel name of each zone
  std::vector<size_t> subscribed_;        // zone of each subscribed channel
  std::vector<std::string> subscribedNames_;
  uint64_t subscriptionId_ = 0;
};

}  // namespace ww::lnx
