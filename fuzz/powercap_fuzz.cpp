// The powercap RAPL zones' texts as the energy meter reads them: the zone's
// own name (shown as a channel name), its counter's range and two readings
// of the counter. Channel names keep to their forms, and the energy between
// two readings counts the counter's steps, across a wrap included.
//
// Input: zones in the laptop fixtures' shape:
//   [intel-rapl:0:1]                 the zone's directory name
//   name=uncore                      its name attribute
//   max_energy_range_uj=262143328850 its range
//   energy_uj=1000                   one reading (the first two are used)
// The texts are parsed as the meter parses them (decimal digits and blanks
// around them); opening the files is the only part left out.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/linux/energy/powercap_energy.h"
#include "platform/linux/base/proc_parse.h"
#include "util/text.h"

namespace {

using namespace ww::lnx;

struct Zone {
  PowercapZone zone;
  std::vector<std::string> readings;
};

std::vector<Zone> decode(std::string_view text) {
  std::vector<Zone> out;
  for (const std::string_view line : ww::fuzz::lines(text)) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      out.emplace_back();
      out.back().zone.id = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || out.empty()) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string value = std::string(line.substr(eq + 1)) + "\n";
    Zone& z = out.back();
    if (key == "name") z.zone.name = std::string(ww::trimmed(value));
    if (key == "max_energy_range_uj") z.zone.maxRange = parseDecimal(ww::trimmed(value));
    if (key == "energy_uj") z.readings.push_back(value);
  }
  return out;
}

bool tame(std::string_view name) {
  if (name.size() > 32) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Zone> zones = decode(ww::fuzz::asText(data, size));
  for (const Zone& z : zones) {
    const PowercapZone& zone = z.zone;
    // The package of a zone is its id up to the second colon.
    const std::string_view package = zone.packageId();
    WW_FUZZ_CHECK(std::string_view(zone.id).starts_with(package));
    if (package.size() < zone.id.size()) WW_FUZZ_CHECK(zone.id[package.size()] == ':');

    for (const bool hasCore : {false, true}) {
      const PowercapChannel channel = channelFor(zone, hasCore);
      if (zone.name == "core") {
        WW_FUZZ_CHECK(channel.role == ww::EnergyChannelRole::kCpu && channel.name == "core " + zone.id);
      } else if (zone.isPackage() && !hasCore) {
        WW_FUZZ_CHECK(channel.role == ww::EnergyChannelRole::kCpu && channel.name == zone.name);
      } else if (zone.name == "uncore") {
        WW_FUZZ_CHECK(channel.role == ww::EnergyChannelRole::kGpu && channel.name == "uncore " + zone.id);
      } else {
        // Every other zone is one the meter passes over, named in lower case.
        WW_FUZZ_CHECK(channel.role == ww::EnergyChannelRole::kOther && channel.name.starts_with("zone ") &&
                      tame(std::string_view(channel.name).substr(5)));
      }
    }

    if (z.readings.size() < 2) continue;
    const auto earlier = parseDecimal(ww::trimmed(z.readings[0]));
    const auto later = parseDecimal(ww::trimmed(z.readings[1]));
    if (!earlier || !later) continue;
    const auto delta = counterDelta(*earlier, *later, zone.maxRange);
    if (*later >= *earlier) {
      WW_FUZZ_CHECK(delta == *later - *earlier);
      continue;
    }
    WW_FUZZ_CHECK(delta.has_value() == (zone.maxRange && *earlier <= *zone.maxRange));
    if (!delta) continue;
    // Counting on from the earlier reading, modulo the range plus one,
    // reaches the later one.
    const unsigned __int128 modulus = static_cast<unsigned __int128>(*zone.maxRange) + 1;
    WW_FUZZ_CHECK(*delta <= *zone.maxRange);
    WW_FUZZ_CHECK((static_cast<unsigned __int128>(*earlier) + *delta) % modulus == *later);
  }
  return 0;
}
