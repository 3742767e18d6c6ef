// The texts of the system WattWarden was first written for, which names its
// own estimate, charge hold and energy service; the simulated laptop speaks
// with them.
#pragma once

#include "platform/platform.h"

namespace ww::dict {

inline PlatformTexts firstSystemTexts() {
  return PlatformTexts{"macOS estimate", "macOS charge limit / optimized charging", "IOReport",
                       "held by macOS (charge limit / optimized charging)",
                       "gauge publishes every ~16s"};
}

}  // namespace ww::dict
