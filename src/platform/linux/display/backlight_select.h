// Which backlight device to drive, and the arithmetic between its raw sysfs
// levels and the 0..1 brightness fraction. Pure: the caller reads the files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ww::lnx {

// A strict unsigned decimal as sysfs prints it ("255\n"); nothing for an
// empty, signed, non-numeric or overflowing text.
std::optional<uint64_t> parseSysfsUnsigned(std::string_view text);

// What a device's `type` attribute says. Firmware interfaces know the panel's
// real range, platform drivers come next, and raw hardware registers last.
enum class BacklightKind { kFirmware, kPlatform, kRaw, kUnknown };
BacklightKind backlightKind(std::string_view typeText);

// One entry of <sys>/class/backlight as read: each attribute's text, or
// nothing when it could not be read.
struct BacklightCandidate {
  std::string name;
  std::optional<std::string> type;
  std::optional<std::string> maxBrightness;
};

// The device to drive: only devices with a usable maximum (a number above 0)
// count; among them firmware before platform before raw before anything else,
// and within one kind the smallest name. Nothing when no device is usable.
std::optional<std::string> chooseBacklight(const std::vector<BacklightCandidate>& candidates);

// brightness / max as a fraction; nothing when either text is not a number,
// max is 0 or the level lies above the maximum.
std::optional<float> brightnessFraction(std::string_view brightnessText, std::string_view maxText);

// The raw level for a fraction: clamped to 0..1, rounded to the nearest step
// of `max`. Nothing for NaN, which must never reach the panel as "dark".
std::optional<uint64_t> rawBrightness(float fraction, uint64_t max);

}  // namespace ww::lnx
