// Reading and setting the main display's backlight through the two optional
// display-services entry points. Brightness is a float fraction: 0 dark, 1 full.
#pragma once

#include <optional>

#include "startup/globals.h"
#include "platform/display.h"

namespace ww {

// Both entry points are present.
bool brightnessAvailable(const Globals& g);

// The current brightness; nothing when there is no getter, the getter has
// none, or it hands back a value that is not >= 0 (negative, NaN).
std::optional<float> getBrightness(const Globals& g, DisplayServices& display);

// Sets the brightness, clamped to 0...1 (a NaN is refused and never reaches
// the platform). True when the platform accepted it.
bool setBrightness(const Globals& g, DisplayServices& display, float value);

}  // namespace ww
