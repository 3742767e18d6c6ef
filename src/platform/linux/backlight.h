// Brightness of the built-in panel through /sys/class/backlight. The device
// is chosen when an entry point is asked for; each call then reads or writes
// its files afresh. Writing goes to sysfs when we may, otherwise through
// logind. Without a usable device both entry points are missing.
#pragma once

#include <optional>
#include <string>

#include "platform/display.h"

namespace ww::lnx {

class BacklightDisplay : public DisplayServices {
 public:
  explicit BacklightDisplay(std::string sysRoot = "/sys");

  std::optional<BrightnessGetter> getter() override;
  std::optional<BrightnessSetter> setter() override;
  // There is one backlight; the entry points ignore the display id.
  uint32_t mainDisplayId() override { return 0; }

  // The device the entry points drive, chosen from what sysfs shows now.
  std::optional<std::string> chooseDevice() const;

 private:
  std::string sysRoot_;
};

}  // namespace ww::lnx
