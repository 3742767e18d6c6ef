/*
 * Finds the RAPL zones whose counters can be read, keeps their files open and turns pairs of
 * samples into joules per channel. Opening sorts the zones and gives each one a channel; from then
 * on a zone, its channel and its counter in a sample share one index, so neither list may be
 * reordered alone. Sampling stores raw counters, and wraps are resolved only when two samples are
 * compared.
 */
#include "platform/linux/energy/powercap_energy.h"
#include "util/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/linux/base/proc_parse.h"

namespace ww::lnx {
namespace {

constexpr std::string_view kZonePrefix = "intel-rapl:";


// A counter file's text: decimal digits and the kernel's line end.
std::optional<uint64_t> parseCounter(std::string_view text) { return parseDecimal(trimmed(text)); }

// Reading at offset 0 each time lets one descriptor serve every sample without a seek. A
// completely filled buffer is refused because the number might have been cut off.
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

// Accepts "intel-rapl:0" and "intel-rapl:0:1", but not a bare "intel-rapl" or "intel-rapl-mmio:0",
// which lack the exact prefix.
bool isZoneId(std::string_view id) {
  if (!id.starts_with(kZonePrefix)) return false;
  const std::string_view rest = id.substr(kZonePrefix.size());
  // "N" or "N:M": digits and colons only.
  return !rest.empty() && rest.find_first_not_of("0123456789:") == std::string_view::npos &&
         rest.front() != ':' && rest.back() != ':';
}

// Upper case letters to lower case, anything but letters, digits and '-' to '_'.
std::string tameName(std::string_view name) {
  // Only the first 32 characters are kept; "Psys 1" becomes "psys_1".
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
  // The search starts past the prefix, which itself ends in a colon. For "intel-rapl:0:1" it finds
  // the colon at index 12 and returns "intel-rapl:0". The result is a view into id, so it must not
  // outlive the zone.
  const size_t second = v.find(':', kZonePrefix.size());
  return second == std::string_view::npos ? v : v.substr(0, second);
}

std::vector<PowercapZone> openPowercapZones(const std::string& sysRoot) {
  namespace fs = std::filesystem;
  std::vector<PowercapZone> zones;
  const fs::path base = fs::path(sysRoot) / "class" / "powercap";
  std::error_code ec;
  // With the error code overloads a missing directory yields no zones instead of an exception, and
  // an error midway ends the walk with the zones found so far.
  for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string id = it->path().filename().string();
    if (!isZoneId(id)) continue;
    const auto name = readSmallText(it->path() / "name");
    if (!name || trimmed(*name).empty()) continue;
    PowercapZone zone;
    zone.id = id;
    zone.name = std::string(trimmed(*name));
    // A zone without a readable range is still kept; only its wraps cannot be resolved.
    if (const auto max = readSmallText(it->path() / "max_energy_range_uj")) {
      zone.maxRange = parseCounter(*max);
    }
    zone.energy = UniqueFd(::open((it->path() / "energy_uj").c_str(),
                                  O_RDONLY | O_CLOEXEC | O_NOCTTY));
    // A trial read, since a file that opens may still fail to give a number.
    if (!zone.energy || !readEnergyCounter(zone)) continue;
    zones.push_back(std::move(zone));
  }
  // Directory order is unspecified, so sorting makes the channel order repeatable. The comparison
  // is textual: "intel-rapl:10" comes before "intel-rapl:2".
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
  // An earlier value beyond the range would make the unsigned subtraction below wrap. With a range
  // of 99, going from 90 to 5 gives 9 + 1 + 5 = 15.
  if (!maxRange || earlier > *maxRange) return std::nullopt;
  // Up to the top of the range, one step to 0, then up to `later`.
  // Cannot overflow: later < earlier, so the sum is at most maxRange.
  return (*maxRange - earlier) + 1 + later;
}

// The order of the tests keeps core energy from counting twice as CPU: a package that has a "core"
// zone falls through to the last line and becomes, say, "zone package-0" with the role kOther.
PowercapChannel channelFor(const PowercapZone& zone, bool packageHasCoreZone) {
  if (zone.name == "core") return {"core " + zone.id, EnergyChannelRole::kCpu};
  if (zone.isPackage() && !packageHasCoreZone) return {zone.name, EnergyChannelRole::kCpu};
  if (zone.name == "uncore") return {"uncore " + zone.id, EnergyChannelRole::kGpu};
  return {"zone " + tameName(zone.name), EnergyChannelRole::kOther};
}

std::unique_ptr<PowercapEnergy> PowercapEnergy::open(const std::string& sysRoot) {
  std::vector<PowercapZone> zones = openPowercapZones(sysRoot);
  if (zones.empty()) return nullptr;
  std::vector<PowercapChannel> channels;
  for (const PowercapZone& zone : zones) {
    // Matching on packageId means a "core" zone in one package does not affect the role of another
    // package.
    const bool hasCore = std::any_of(zones.begin(), zones.end(), [&](const PowercapZone& z) {
      return z.name == "core" && z.packageId() == zone.packageId();
    });
    channels.push_back(channelFor(zone, hasCore));
  }
  return std::unique_ptr<PowercapEnergy>(new PowercapEnergy(std::move(zones), std::move(channels)));
}

PowercapEnergy::PowercapEnergy(std::vector<PowercapZone> zones, std::vector<PowercapChannel> channels)
    : zones_(std::move(zones)), channels_(std::move(channels)) {}

bool PowercapEnergy::sample(EnergySample& out) {
  out.counters.resize(zones_.size());
  for (size_t i = 0; i < zones_.size(); ++i) {
    const auto value = readEnergyCounter(zones_[i]);
    // By now the counters before this one are already overwritten, so after false the sample mixes
    // old and new values and must not be used.
    if (!value) return false;
    out.counters[i] = *value;
  }
  return true;
}

bool PowercapEnergy::energyBetween(const EnergySample& earlier, const EnergySample& later,
                                   std::vector<ChannelEnergy>& out) {
  if (earlier.counters.size() != zones_.size() || later.counters.size() != zones_.size()) {
    return false;
  }
  out.resize(zones_.size());
  for (size_t i = 0; i < zones_.size(); ++i) {
    const auto d = counterDelta(earlier.counters[i], later.counters[i], zones_[i].maxRange);
    // An unknown difference counts as 0, and the cap keeps the signed cast below from turning
    // negative. A difference of 2500000 is reported as 2.5 joules.
    const uint64_t microjoules =
        std::min<uint64_t>(d.value_or(0), static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    out[i] = ChannelEnergy{channels_[i].name, channels_[i].role,
                           static_cast<double>(static_cast<int64_t>(microjoules)) / 1e6};
  }
  return true;
}

}  // namespace ww::lnx
