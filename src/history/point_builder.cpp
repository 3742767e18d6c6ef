#include "history/point_builder.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ww {

void PointBuilder::addPowerTick(TimePoint now, double batteryW, std::optional<double> loadW) {
  if (!start_) start_ = now;
  flowSum_ += batteryW;
  ++flowCount_;
  if (loadW) {
    loadSum_ += *loadW;
    ++loadCount_;
  }
}

void PointBuilder::addAppEnergy(const std::string& name, double watts, double seconds) {
  if (!(watts > 0) || !(seconds > 0)) return;
  joules_[name] += watts * seconds;
}

bool PointBuilder::due(TimePoint now) const {
  return start_ && now - *start_ >= std::chrono::seconds(kPointSeconds);
}

HistoryPoint PointBuilder::take(TimePoint now, int64_t time, const PointLatest& latest) {
  HistoryPoint p;
  p.time = time;
  p.intervalS = start_ ? static_cast<int>(std::lround(seconds(now - *start_))) : 0;
  if (flowCount_ > 0) p.batteryW = flowSum_ / flowCount_;
  if (loadCount_ > 0) p.loadW = loadSum_ / loadCount_;
  p.socPct = latest.socPct;
  p.onCharger = latest.onCharger;
  p.chargerInW = latest.chargerInW;
  p.chargerRatedW = latest.chargerRatedW;
  p.cpuW = latest.cpuW;
  p.gpuW = latest.gpuW;
  p.displayW = latest.displayW;
  p.eco = latest.eco;
  p.match = latest.match;
  p.capW = latest.capW;
  p.duty = latest.duty;
  p.bandCount = latest.bandCount;

  std::vector<AppEnergy> apps;
  apps.reserve(joules_.size());
  for (const auto& [name, j] : joules_) {
    if (j > 0) apps.push_back({name, j});
  }
  const size_t keep = std::min(apps.size(), kTopAppsKept);
  std::partial_sort(apps.begin(), apps.begin() + static_cast<std::ptrdiff_t>(keep), apps.end(),
                    [](const AppEnergy& a, const AppEnergy& b) {
                      return a.joules != b.joules ? a.joules > b.joules : a.name < b.name;
                    });
  apps.resize(keep);
  p.topApps = std::move(apps);

  start_ = now;
  flowSum_ = 0;
  flowCount_ = 0;
  loadSum_ = 0;
  loadCount_ = 0;
  // The names stay for the next interval (the same applications run on,
  // and their entries need no new allocation); a table grown past what a
  // desktop runs starts over.
  if (joules_.size() > kMaxNamesKept) {
    joules_.clear();
  } else {
    for (auto& entry : joules_) entry.second = 0;
  }
  return p;
}

}  // namespace ww
