// The power tick's lines: which builders of app/power_status.h run and where
// their texts go.
#include "app/power_status.h"
#include "app/warden.h"

namespace ww {
namespace {

// The main display's brightness through the display services' getter; nothing
// without a getter or when the read fails.
std::optional<float> mainDisplayBrightness(const Globals& globals, DisplayServices& display) {
  if (!globals.dsGet) return std::nullopt;
  return (*globals.dsGet)(display.mainDisplayId());
}

}  // namespace

void Warden::showPowerLines(const Power& p, const PowerTickFigures& figures) {
  if (soc.available()) {
    liveItem.title = liveLine(live.nonSoCBaseline.has_value(), figures.load, figures.cpu,
                              figures.gpu, platform_.energyMeter().estimate());
  }
  liveItem.hidden = !soc.available();

  if (status && status->hasButton) status->title = statusTitle(figures.load);

  battItem.title = batteryLine(p);
  const PlatformTexts texts = platform_.texts();
  if (!p.acAttached) {
    adapterItem.hidden = true;
    timeItem.title = timeRemainingLine(p, texts);
    drawItem.title = drawProjectionLine(p);
  } else {
    adapterItem.title = chargerLine(p);
    adapterItem.hidden = false;
    const bool discharging = dischargingOnAc(p);
    timeItem.title = discharging ? notGainingLine() : acTimeLine(p, texts);
    if (!p.tel) {
      drawItem.title = loadUnknownLine();
    } else {
      if (!discharging) {
        breakEvenItem.title = noDimmingNeededLine();
      } else {
        std::optional<float> brightness;
        if (breakEvenNeedsBrightness(displayWattsSpan)) {
          brightness = mainDisplayBrightness(globals_, platform_.display());
        }
        if (auto title = breakEvenLine(p.batteryW, displayWattsSpan, brightness)) {
          breakEvenItem.title = std::move(*title);
        }
      }
      drawItem.title = loadLine(p);
    }
  }

  statsItem.title = statisticsLine(stats.ecoSamples, stats.normalSamples, texts.publishInterval);
}

}  // namespace ww
