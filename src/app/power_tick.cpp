// The power tick: the reading, the control and statistics step on it, and
// the lines after it.
#include "app/power_status.h"
#include "app/warden.h"
#include "power/readers.h"

namespace ww {

void Warden::updatePower() {
  const std::optional<Power> reading = readPower(platform_.power(), chargerWatts);
  if (!reading) {
    battItem.title = "Battery: unavailable";
    return;
  }
  const Power& p = *reading;
  const TimePoint now = platform_.clock().now();
  const PowerTickFigures figures = powerControlStep(p, now);
  showPowerLines(p, figures);
  if (history) recordHistory(p, now);
}

Warden::PowerTickFigures Warden::powerControlStep(const Power& p, TimePoint now) {
  lastPower = p;
  PowerTickFigures figures;
  figures.cpu = live.liveCPU;
  figures.gpu = live.liveGPU;
  learnCpuModel(p, now);

  // Every reading joins the windows of the baseline and the cap; a new gauge
  // publication closes them: it re-estimates the baseline and moves the cap.
  noteCapReading(p);
  if (publicationStep(p, now)) capStep(p);

  figures.load = liveLoad();
  live.liveLoadW = figures.load;

  takeStatisticsSample(stats, p, eco);
  return figures;
}

}  // namespace ww
