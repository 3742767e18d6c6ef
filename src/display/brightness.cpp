#include "display/brightness.h"

#include <algorithm>
#include <cmath>

namespace ww {

bool brightnessAvailable(const Globals& g) { return g.dsGet.has_value() && g.dsSet.has_value(); }

std::optional<float> getBrightness(const Globals& g, DisplayServices& display) {
  if (!g.dsGet) return std::nullopt;
  const std::optional<float> value = (*g.dsGet)(display.mainDisplayId());
  if (!value || !(*value >= 0.0F)) return std::nullopt;
  return value;
}

bool setBrightness(const Globals& g, DisplayServices& display, float value) {
  if (!g.dsSet || std::isnan(value)) return false;
  float clamped = std::min(value, 1.0F);
  if (clamped < 0.0F) clamped = 0.0F;
  return (*g.dsSet)(display.mainDisplayId(), clamped) == 0;
}

}  // namespace ww
