// The two brightness entry points of the display services and the main
// display's identifier. Either entry point may be missing. A brightness runs
// from 0 (dark) to 1 (full).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace ww {

// (display) -> its brightness; nothing when it cannot be read
using BrightnessGetter = std::function<std::optional<float>(uint32_t)>;
// (display, brightness) -> 0 when it was set, else the error (a negative
// error number where the system gives one)
using BrightnessSetter = std::function<int32_t(uint32_t, float)>;

class DisplayServices {
 public:
  virtual ~DisplayServices() = default;
  virtual std::optional<BrightnessGetter> getter() = 0;
  virtual std::optional<BrightnessSetter> setter() = 0;
  virtual uint32_t mainDisplayId() = 0;
};

}  // namespace ww
