// The menu's brightness row: label, slider and the screen-off item.
#include <string>

#include "app/warden.h"
#include "display/brightness.h"
#include "util/format.h"

namespace ww {
namespace {

// At or below this the screen counts as off.
constexpr float kScreenOn = 0.001F;
constexpr float kRememberedMin = 0.01F;
constexpr float kDefaultOn = 0.5F;

}  // namespace

void Warden::refreshBrightnessLabel() {
  const std::optional<float> b = getBrightness(globals_, platform_.display());
  if (!b) return;
  if (!calibrating) brightSlider.value = static_cast<double>(*b);
  const bool on = *b > kScreenOn;
  screenOffItem.title = on ? "Screen off" : "Screen back on";

  std::string text = on ? format("Display brightness: %.0f%%", static_cast<double>(*b * 100.0F))
                        : std::string("Display brightness: off");
  if (displayWattsSpan) {
    const double s = *displayWattsSpan;
    // "  ·  panel ≈ %.1fW here, %.1fW at full"
    text += format("  \xC2\xB7  panel \xE2\x89\x88 %.1fW here, %.1fW at full",
                   s * static_cast<double>(*b), s);
    if (displayWattsDrift && *displayWattsDrift > s * 0.25) {
      text += format(" (\xC2\xB1%.0fW, noisy)", *displayWattsDrift);  // " (±%.0fW, noisy)"
    }
  }
  brightLabel.text = std::move(text);
}

void Warden::toggleScreenOff() {
  const std::optional<float> b = getBrightness(globals_, platform_.display());
  if (!b) return;
  if (*b > kScreenOn) {
    preScreenOff = *b;
    setBrightness(globals_, platform_.display(), 0.0F);
  } else {
    setBrightness(globals_, platform_.display(),
                  preScreenOff > kRememberedMin ? preScreenOff : kDefaultOn);
  }
  refreshBrightnessLabel();
}

void Warden::brightnessChanged() {
  setBrightness(globals_, platform_.display(), static_cast<float>(brightSlider.value));
  refreshBrightnessLabel();
}

}  // namespace ww
