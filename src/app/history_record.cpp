// The controller's part in the power history: the power tick feeds the
// point being gathered, the top-consumer pass its applications' energy.
#include "app/warden.h"
#include "governor/duty_cycle.h"
#include "power/measured_load.h"

namespace ww {

void Warden::startHistory(RecorderOptions options) {
  historyPlace_ = std::move(options);
  historyRecordItem.checked = historyWanted;
  if (!historyWanted) return;
  history = std::make_unique<HistoryRecorder>(
      *historyPlace_, platform_.clock(),
      [this](const std::string& line) { platform_.systemLog().write(line); });
}

void Warden::toggleHistoryRecording() {
  historyWanted = !historyWanted;
  globals_.store->set(kHistoryOffKey, Value(!historyWanted));
  historyRecordItem.checked = historyWanted;
  if (!historyWanted) {
    // What waits for its batch is kept; nothing more is gathered.
    history.reset();
  } else if (!history && historyPlace_) {
    startHistory(*historyPlace_);
  }
}

void Warden::recordHistoryConsumers(const std::vector<ConsumerGroup>& groups, double dt) {
  for (const ConsumerGroup& g : groups) history->builder().addAppEnergy(g.name, g.watts, dt);
}

void Warden::recordHistory(const Power& p, TimePoint now) {
  PointBuilder& builder = history->builder();
  builder.addPowerTick(now, p.batteryW,
                       loadMeasured(p) ? std::optional<double>(p.systemLoadW) : std::nullopt);
  if (!builder.due(now)) return;
  const std::optional<int64_t> wall = platform_.clock().wallSeconds();
  PointLatest latest;
  latest.socPct = p.pct;
  latest.onCharger = p.acAttached;
  if (p.acAttached && p.tel && p.tel->hasInput) latest.chargerInW = p.tel->adapterIn;
  if (p.acAttached && p.adapter) latest.chargerRatedW = p.adapter->ratedW;
  if (soc.available()) {
    latest.cpuW = live.liveCPU;
    latest.gpuW = live.liveGPU;
  }
  // The display's share from its calibration, at the brightness of now.
  if (displayWattsSpan && globals_.dsGet) {
    const std::optional<float> b = (*globals_.dsGet)(platform_.display().mainDisplayId());
    if (b && *b >= 0) latest.displayW = *displayWattsSpan * static_cast<double>(*b);
  }
  latest.eco = eco;
  latest.match = matchCharger;
  if (matchCharger) {
    if (p.adapter) latest.capW = dutyCap(dutyState, p.adapter->ratedW);
    latest.duty = dutyState.duty;
  }
  latest.bandCount = static_cast<int>(throttled.size());
  HistoryPoint point = builder.take(now, wall.value_or(0), latest);
  // Without a calendar a point cannot be placed; it is not kept.
  if (wall) history->add(std::move(point));
}

}  // namespace ww

namespace ww {

void Warden::openHistory() {
  // The window reads the file: what waits for the next batch goes first.
  if (history) history->flush();
  if (timerHost_ != nullptr) timerHost_->showHistory();
}

}  // namespace ww
