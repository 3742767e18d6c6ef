// Brightness of the built-in panel through /sys/class/backlight. The device
// is chosen when an entry point is asked for; each call then reads or writes
// its files afresh. Writing goes to sysfs when we may, otherwise through
// logind. Without a usable device both entry points are missing.
//
// Threads: the object and the entry points it hands out keep no state but
// the paths they were built with, so any thread may call them, several at
// once (the menu's slider on the main thread, a calibration on the worker).
// Two writers at once each leave a whole level; the later write wins. The
// logind path opens a bus connection of its own for every call, since an
// sd-bus connection must not be shared between threads.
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
