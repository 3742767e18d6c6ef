/*
 * Holds the parsing, choosing and scaling behind the backlight code, working on text and numbers
 * alone without opening files. chooseBacklight ranks candidates by the kind and maximum parsed
 * from their attribute texts. brightnessFraction and rawBrightness convert between raw levels and
 * the range 0 to 1. Unusable input gives an empty result, never a guessed level.
 */
#include "platform/linux/display/backlight_select.h"
#include "util/text.h"

#include <cmath>
#include <limits>
#include <tuple>

namespace ww::lnx {
namespace {


}  // namespace

std::optional<uint64_t> parseSysfsUnsigned(std::string_view text) {
  const std::string_view digits = trimmed(text);
  // The largest 64-bit value has 20 digits; longer text is refused even if the extra digits are
  // leading zeros.
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. With 1844674407370955161
    // so far, a 5 still fits and a 6 is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

BacklightKind backlightKind(std::string_view typeText) {
  const std::string_view t = trimmed(typeText);
  if (t == "firmware") return BacklightKind::kFirmware;
  if (t == "platform") return BacklightKind::kPlatform;
  if (t == "raw") return BacklightKind::kRaw;
  return BacklightKind::kUnknown;
}

std::optional<std::string> chooseBacklight(const std::vector<BacklightCandidate>& candidates) {
  const BacklightCandidate* best = nullptr;
  BacklightKind bestKind = BacklightKind::kUnknown;
  for (const auto& c : candidates) {
    if (!c.maxBrightness) continue;
    const auto max = parseSysfsUnsigned(*c.maxBrightness);
    if (!max || *max == 0) continue;
    const BacklightKind kind = c.type ? backlightKind(*c.type) : BacklightKind::kUnknown;
    // The kind declared earlier in BacklightKind wins, so reordering that enum changes the choice.
    // The name breaks ties, which makes the result independent of directory order.
    if (best == nullptr || std::tie(kind, c.name) < std::tie(bestKind, best->name)) {
      best = &c;
      bestKind = kind;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->name;
}

std::optional<float> brightnessFraction(std::string_view brightnessText, std::string_view maxText) {
  const auto level = parseSysfsUnsigned(brightnessText);
  const auto max = parseSysfsUnsigned(maxText);
  if (!level || !max || *max == 0 || *level > *max) return std::nullopt;
  return static_cast<float>(static_cast<double>(*level) / static_cast<double>(*max));
}

std::optional<uint64_t> rawBrightness(float fraction, uint64_t max) {
  // NaN fails both comparisons below and would reach the integer cast, where its result is
  // undefined.
  if (std::isnan(fraction)) return std::nullopt;
  const double f = fraction < 0.0F ? 0.0 : fraction > 1.0F ? 1.0 : static_cast<double>(fraction);
  // Rounds to the nearest level, halves upward: 0.5 of 255 is 127.5 and gives 128.
  const double raw = std::round(f * static_cast<double>(max));
  // A maximum beyond double precision rounds up past itself; never exceed it.
  if (raw >= static_cast<double>(max)) return max;
  return static_cast<uint64_t>(raw);
}

}  // namespace ww::lnx
