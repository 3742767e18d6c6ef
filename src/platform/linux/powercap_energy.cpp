#include "platform/linux/powercap_energy.h"
#include "util/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/linux/proc_parse.h"

namespace ww::lnx {
namespace {

constexpr std::string_view kGroup = "Energy Model";
constexpr std::string_view kUnit = "uJ";
constexpr std::string_view kZonePrefix = "intel-rapl:";


// A counter file's text: decimal digits and the kernel's line end.
std::optional<uint64_t> parseCounter(std::string_view text) { return parseDecimal(trimmed(text)); }

std::optional<uint64_t> preadCounter(int fd) {
  char buf[32];
  ssize_t n;
  do {
    n = ::pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || static_cast<size_t>(n) == sizeof buf) return std::nullopt;
  return parseCounter(std::string_view(buf, static_cast<size_t>(n)));
}

std::optional<std::string> readSmallText(const std::filesystem::path& path) {
  std::string text;
  if (!readFileAt(AT_FDCWD, path.c_str(), text) || text.size() > 256) return std::nullopt;
  return text;
}

bool isZoneId(std::string_view id) {
  if (!id.starts_with(kZonePrefix)) return false;
  const std::string_view rest = id.substr(kZonePrefix.size());
  // "N" or "N:M": digits and colons only.
  return !rest.empty() && rest.find_first_not_of("0123456789:") == std::string_view::npos &&
         rest.front() != ':' && rest.back() != ':';
}

// Upper case letters to lower case, anything but letters, digits and '-' to '_'.
std::string tameName(std::string_view name) {
  std::string out;
  for (const char c : name.substr(0, 32)) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      out.push_back(c);
    } else {
      out.push_back('_');
    }
  }
  return out;
}

}  // namespace

std::string_view PowercapZone::packageId() const {
  const std::string_view v(id);
  const size_t second = v.find(':', kZonePrefix.size());
  return second == std::string_view::npos ? v : v.substr(0, second);
}

std::vector<PowercapZone> openPowercapZones(const std::string& sysRoot) {
  namespace fs = std::filesystem;
  std::vector<PowercapZone> zones;
  const fs::path base = fs::path(sysRoot) / "class" / "powercap";
  std::error_code ec;
  for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string id = it->path().filename().string();
    if (!isZoneId(id)) continue;
    const auto name = readSmallText(it->path() / "name");
    if (!name || trimmed(*name).empty()) continue;
    PowercapZone zone;
    zone.id = id;
    zone.name = std::string(trimmed(*name));
    if (const auto max = readSmallText(it->path() / "max_energy_range_uj")) {
      zone.maxRange = parseCounter(*max);
    }
    zone.energy = UniqueFd(::open((it->path() / "energy_uj").c_str(),
                                  O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!zone.energy || !readEnergyCounter(zone)) continue;
    zones.push_back(std::move(zone));
  }
  std::sort(zones.begin(), zones.end(),
            [](const PowercapZone& a, const PowercapZone& b) { return a.id < b.id; });
  return zones;
}

std::optional<uint64_t> readEnergyCounter(const PowercapZone& zone) {
  if (!zone.energy) return std::nullopt;
  return preadCounter(zone.energy.get());
}

std::optional<uint64_t> counterDelta(uint64_t earlier, uint64_t later,
                                     std::optional<uint64_t> maxRange) {
  if (later >= earlier) return later - earlier;
  if (!maxRange || earlier > *maxRange) return std::nullopt;
  // Up to the top of the range, one step to 0, then up to `later`.
  // Cannot overflow: later < earlier, so the sum is at most maxRange.
  return (*maxRange - earlier) + 1 + later;
}

std::string channelNameFor(const PowercapZone& zone, bool packageHasCoreZone) {
  if (zone.name == "core") return "PACC core " + zone.id;
  if (zone.isPackage() && !packageHasCoreZone) return "PACC " + zone.name;
  if (zone.name == "uncore") return "GPU uncore " + zone.id;
  return "zone " + tameName(zone.name);
}

PowercapEnergyReport::PowercapEnergyReport(std::string sysRoot) : sysRoot_(std::move(sysRoot)) {}

std::optional<EnergyChannelSet> PowercapEnergyReport::copyChannelsInGroup(std::string_view group) {
  if (group != kGroup) return std::nullopt;
  // A fresh look at the zones ends the previous subscription.
  subscribed_.clear();
  subscribedNames_.clear();
  ++subscriptionId_;
  zones_ = openPowercapZones(sysRoot_);
  if (zones_.empty()) return std::nullopt;
  zoneChannel_.clear();
  EnergyChannelSet set{std::string(group), {}};
  for (const PowercapZone& zone : zones_) {
    const bool hasCore = std::any_of(zones_.begin(), zones_.end(), [&](const PowercapZone& z) {
      return z.name == "core" && z.packageId() == zone.packageId();
    });
    zoneChannel_.push_back(channelNameFor(zone, hasCore));
    set.channels.push_back({zoneChannel_.back(), std::string(kUnit)});
  }
  return set;
}

std::optional<EnergySubscription> PowercapEnergyReport::createSubscription(
    const EnergyChannelSet& channels, std::optional<EnergyChannelSet>& subscribed) {
  if (channels.group != kGroup) return std::nullopt;
  std::vector<size_t> zones;
  std::vector<std::string> names;
  for (const EnergyChannel& channel : channels.channels) {
    if (!channel.name) return std::nullopt;
    const auto it = std::find(zoneChannel_.begin(), zoneChannel_.end(), *channel.name);
    if (it == zoneChannel_.end()) return std::nullopt;
    zones.push_back(static_cast<size_t>(it - zoneChannel_.begin()));
    names.push_back(*channel.name);
  }
  if (zones.empty()) return std::nullopt;
  subscribed_ = std::move(zones);
  subscribedNames_ = std::move(names);
  subscribed = channels;
  return EnergySubscription{++subscriptionId_};
}

bool PowercapEnergyReport::createSamples(const EnergySubscription& sub,
                                         const EnergyChannelSet& channels, EnergySample& out) {
  if (sub.id != subscriptionId_ || subscribed_.empty() ||
      channels.channels.size() != subscribed_.size()) {
    return false;
  }
  out.counters.resize(subscribed_.size());
  for (size_t i = 0; i < subscribed_.size(); ++i) {
    const auto value = readEnergyCounter(zones_[subscribed_[i]]);
    if (!value) return false;
    out.counters[i] = *value;
  }
  return true;
}

bool PowercapEnergyReport::createSamplesDelta(const EnergySample& earlier,
                                              const EnergySample& later, EnergyDelta& out) {
  if (earlier.counters.size() != subscribed_.size() ||
      later.counters.size() != subscribed_.size()) {
    return false;
  }
  out.entries.resize(subscribed_.size());
  for (size_t i = 0; i < subscribed_.size(); ++i) {
    const auto d = counterDelta(earlier.counters[i], later.counters[i],
                                zones_[subscribed_[i]].maxRange);
    const uint64_t value =
        std::min<uint64_t>(d.value_or(0), static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    out.entries[i] = EnergyDelta::Entry{static_cast<uint32_t>(i), static_cast<int64_t>(value)};
  }
  return true;
}

int64_t PowercapEnergyReport::simpleGetIntegerValue(const EnergyDelta::Entry& entry) {
  return entry.value;
}

std::optional<std::string_view> PowercapEnergyReport::channelName(const EnergyDelta::Entry& entry) {
  if (entry.channel >= subscribedNames_.size()) return std::nullopt;
  return std::string_view(subscribedNames_[entry.channel]);
}

std::optional<std::string_view> PowercapEnergyReport::unitLabel(const EnergyDelta::Entry& entry) {
  if (entry.channel >= subscribedNames_.size()) return std::nullopt;
  return kUnit;
}

}  // namespace ww::lnx
