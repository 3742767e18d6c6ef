// Six hours of a laptop's power history, built to order for the chart's
// tests and pictures. Hour by hour, from `end - 6 h`:
//   0:00-1:00   on a 65 W charger, charging
//   1:00-2:30   Eco Mode on
//   2:30        the charger pulled; on the battery, Eco Mode on until 3:00
//   3:00-3:30   no points (the program was not running)
//   3:30-3:45   points whose battery, load and charger figures nothing measured
//   3:45        a 30 W charger plugged; Match Charger on until 5:15 (cap 27.5 W)
//   5:15-6:00   Match Charger off, charging again
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "history/history_point.h"

namespace ww::testing {

struct RecordedSpans {
  int64_t start;       // the first point's interval begins here
  int64_t ecoFrom, ecoTo;
  int64_t pulled;
  int64_t noPointsFrom, noPointsTo;
  int64_t absentFrom, absentTo;
  int64_t plugged;
  int64_t matchFrom, matchTo;
};

inline RecordedSpans recordedSpans(int64_t end) {
  const int64_t s = end - 6 * 3600;
  const auto at = [s](double hours) { return s + static_cast<int64_t>(hours * 3600); };
  return {s, at(1), at(3), at(2.5), at(3), at(3.5), at(3.5), at(3.75), at(3.75), at(3.75), at(5.25)};
}

inline std::vector<HistoryPoint> recordedHistory(int64_t end) {
  const RecordedSpans r = recordedSpans(end);
  std::vector<HistoryPoint> points;
  for (int64_t t = r.start + kPointSeconds; t <= end; t += kPointSeconds) {
    const int64_t from = t - kPointSeconds;
    if (from >= r.noPointsFrom && t <= r.noPointsTo) continue;
    const double wobble = std::sin(static_cast<double>(t) / 300.0) * 3 + std::sin(t / 47.0);
    HistoryPoint p;
    p.time = t;
    p.intervalS = kPointSeconds;
    p.eco = from >= r.ecoFrom && t <= r.ecoTo;
    p.match = from >= r.matchFrom && t <= r.matchTo;
    p.onCharger = from < r.pulled || from >= r.plugged;
    const bool small = from >= r.plugged;
    p.chargerRatedW = p.onCharger ? std::optional<double>(small ? 30 : 65) : std::nullopt;
    const double load = (p.eco ? 17 : 29) + wobble + (p.match ? 4 : 0);
    p.loadW = load;
    if (p.onCharger) {
      const double delivered = small ? 27.8 + wobble / 6 : load + 14 + 1.5 * std::sin(t / 700.0);
      p.chargerInW = delivered;
      p.batteryW = delivered - load - 1.5;
    } else {
      p.batteryW = -(load + 1.5);
    }
    if (p.match) {
      p.capW = 27.5;
      p.duty = 0.4;
      p.bandCount = 3;
    }
    p.socPct = 60;
    if (from >= r.absentFrom && t <= r.absentTo) {
      p.batteryW.reset();
      p.loadW.reset();
      p.chargerInW.reset();
    }
    p.topApps = {{"Firefox", 12 * kPointSeconds * 1.0}, {"rustc", 6.5 * kPointSeconds}};
    points.push_back(p);
  }
  return points;
}

}  // namespace ww::testing
