// Gathers the power ticks and the top-consumer passes of one interval and
// makes a history point of them once ten seconds of the platform clock have
// passed.
//
// Averaged over the interval (cheap: a sum and a count per tick): the
// battery flow and the system load. Energy per application: summed over the
// top-consumer passes (watts times the pass's seconds). Everything else is
// the latest value when the point is made.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "history/history_point.h"
#include "platform/clock.h"

namespace ww {

// The figures that are kept as the latest value.
struct PointLatest {
  std::optional<double> socPct;
  bool onCharger = false;
  std::optional<double> chargerInW;
  std::optional<double> chargerRatedW;
  std::optional<double> cpuW;
  std::optional<double> gpuW;
  std::optional<double> displayW;
  bool eco = false;
  bool match = false;
  std::optional<double> capW;
  std::optional<double> duty;
  int bandCount = 0;
};

class PointBuilder {
 public:
  static constexpr size_t kMaxNamesKept = 1024;
  // One power tick's battery flow (positive while charging) and system load
  // (nothing where unmeasured). The first tick starts the interval.
  void addPowerTick(TimePoint now, double batteryW, std::optional<double> loadW);
  // One top-consumer pass: `watts` of the application over `seconds`.
  void addAppEnergy(const std::string& name, double watts, double seconds);
  // Ten seconds have passed since the interval began.
  bool due(TimePoint now) const;
  // The point ending now at wall-clock `time`; the next interval starts.
  HistoryPoint take(TimePoint now, int64_t time, const PointLatest& latest);

 private:
  std::optional<TimePoint> start_;
  double flowSum_ = 0;
  int flowCount_ = 0;
  double loadSum_ = 0;
  int loadCount_ = 0;
  std::unordered_map<std::string, double> joules_;
};

}  // namespace ww
