// The two brightness entry points of the display services and the main
// display's identifier. Either entry point may be missing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace ww {

// (display, out brightness) -> status, 0 on success
using BrightnessGetter = std::function<int32_t(uint32_t, float*)>;
// (display, brightness) -> status, 0 on success
using BrightnessSetter = std::function<int32_t(uint32_t, float)>;

class DisplayServices {
 public:
  virtual ~DisplayServices() = default;
  virtual std::optional<BrightnessGetter> getter() = 0;
  virtual std::optional<BrightnessSetter> setter() = 0;
  virtual uint32_t mainDisplayId() = 0;
};

}  // namespace ww
