// The backlight devices' attribute texts: the device chosen is the best
// usable one, a level reads as a fraction within 0..1, and a fraction goes
// back to the level it came from.
//
// Input: devices in the laptop fixtures' shape:
//   [intel_backlight]       one /sys/class/backlight/<name> directory
//   type=raw                its type attribute (value and a line end)
//   max_brightness=19200    its maximum
//   brightness=9600         its level
// An attribute left out could not be read.
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "platform/linux/display/backlight_select.h"

namespace {

using namespace ww::lnx;

struct Device {
  BacklightCandidate candidate;
  std::optional<std::string> brightness;
};

std::vector<Device> decode(std::string_view text) {
  std::vector<Device> out;
  for (const std::string_view line : ww::fuzz::lines(text)) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      out.emplace_back();
      out.back().candidate.name = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || out.empty()) continue;
    const std::string_view key = line.substr(0, eq);
    std::string value = std::string(line.substr(eq + 1)) + "\n";
    Device& d = out.back();
    if (key == "type") d.candidate.type = std::move(value);
    if (key == "max_brightness") d.candidate.maxBrightness = std::move(value);
    if (key == "brightness") d.brightness = std::move(value);
  }
  return out;
}

std::optional<uint64_t> usableMax(const BacklightCandidate& c) {
  if (!c.maxBrightness) return std::nullopt;
  const auto max = parseSysfsUnsigned(*c.maxBrightness);
  if (!max || *max == 0) return std::nullopt;
  return max;
}

BacklightKind kindOf(const BacklightCandidate& c) {
  return c.type ? backlightKind(*c.type) : BacklightKind::kUnknown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = ww::fuzz::asText(data, size);
  const std::vector<Device> devices = decode(text);
  std::vector<BacklightCandidate> candidates;
  for (const Device& d : devices) candidates.push_back(d.candidate);

  // The choice: a usable device, and none usable ranks before it.
  const auto chosen = chooseBacklight(candidates);
  const BacklightCandidate* best = nullptr;
  for (const BacklightCandidate& c : candidates) {
    if (!usableMax(c)) continue;
    if (best == nullptr ||
        std::make_tuple(kindOf(c), c.name) < std::make_tuple(kindOf(*best), best->name)) {
      best = &c;
    }
  }
  WW_FUZZ_CHECK(chosen.has_value() == (best != nullptr));
  if (chosen) WW_FUZZ_CHECK(*chosen == best->name);

  for (const Device& d : devices) {
    const std::string maxText = d.candidate.maxBrightness.value_or("");
    const auto max = parseSysfsUnsigned(maxText);
    if (max) {
      WW_FUZZ_CHECK(parseSysfsUnsigned(std::to_string(*max) + "\n") == max);
    }
    if (!d.brightness) continue;
    const auto level = parseSysfsUnsigned(*d.brightness);
    const auto fraction = brightnessFraction(*d.brightness, maxText);
    WW_FUZZ_CHECK(fraction.has_value() == (level && max && *max > 0 && *level <= *max));
    if (!fraction) continue;
    WW_FUZZ_CHECK(*fraction >= 0.0F && *fraction <= 1.0F);
    const auto raw = rawBrightness(*fraction, *max);
    WW_FUZZ_CHECK(raw && *raw <= *max);
    // Within a float's precision the level comes back exactly.
    if (*max <= (uint64_t{1} << 20)) WW_FUZZ_CHECK(*raw == *level);
  }

  // Any fraction, NaN and infinities included, gives a level within the
  // maximum, or nothing for NaN.
  if (size >= sizeof(float) + sizeof(uint64_t)) {
    float fraction = 0;
    uint64_t max = 0;
    std::memcpy(&fraction, data, sizeof fraction);
    std::memcpy(&max, data + sizeof fraction, sizeof max);
    const auto raw = rawBrightness(fraction, max);
    WW_FUZZ_CHECK(raw.has_value() == !std::isnan(fraction));
    if (raw) {
      WW_FUZZ_CHECK(*raw <= max);
      if (fraction <= 0.0F) WW_FUZZ_CHECK(*raw == 0);
      if (fraction >= 1.0F) WW_FUZZ_CHECK(*raw == max);
    }
  }
  return 0;
}
