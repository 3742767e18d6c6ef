#include "sim/figures.h"

#include <algorithm>
#include <cmath>

namespace ww::simtool {
namespace {

bool over(const Sample& s) { return s.availableW > 0 && s.demandW > s.availableW + 1e-9; }

// When the drain first stopped in samples [from, to): the end of the first
// full window after the step whose average drain is small enough.
std::optional<double> stoppedAfter(const RunResult& run, size_t from, size_t to) {
  const double step = run.samples[from].t - run.rowS;
  const auto window = static_cast<size_t>(std::llround(kDrainWindowS / run.rowS));
  if (window == 0) return std::nullopt;
  double drainJ = 0;
  for (size_t k = from; k < to; ++k) {
    drainJ += -run.samples[k].batteryW * run.rowS;
    if (k >= from + window) drainJ -= -run.samples[k - window].batteryW * run.rowS;
    if (k + 1 < from + window) continue;
    if (drainJ / kDrainWindowS <= kStoppedDrainW) return run.samples[k].t - step;
  }
  return std::nullopt;
}

// Sums over the steady rows, kept for the run's overall figures.
struct SteadySums {
  double usedW = 0;       // min(load, available), summed over rows
  double availableW = 0;
  double batteryW = 0;
  size_t rows = 0;
};

void steadyState(const RunResult& run, size_t from, size_t to, OverCharger& o, SteadySums& all) {
  const double begin = o.startS + kSettleAllowanceS;
  const auto perCycle = static_cast<size_t>(std::llround(kCycleS / run.rowS));
  if (perCycle == 0) return;
  std::vector<double> cycles;
  SteadySums sums;
  double loadSum = 0, capSum = 0;
  size_t n = 0, capN = 0;
  double cycleSum = 0;
  size_t inCycle = 0;
  for (size_t k = from; k < to; ++k) {
    const Sample& s = run.samples[k];
    if (s.t - run.rowS < begin - 1e-9) continue;
    loadSum += s.loadW;
    ++n;
    sums.usedW += std::min(s.loadW, s.availableW);
    sums.availableW += s.availableW;
    sums.batteryW += s.batteryW;
    if (s.capW) {
      capSum += *s.capW;
      ++capN;
    }
    cycleSum += s.loadW;
    if (++inCycle == perCycle) {
      cycles.push_back(cycleSum / static_cast<double>(perCycle));
      cycleSum = 0;
      inCycle = 0;
    }
  }
  if (n > 0) {
    o.meanLoadW = loadSum / static_cast<double>(n);
    o.meanAvailableW = sums.availableW / static_cast<double>(n);
    o.meanBatteryW = sums.batteryW / static_cast<double>(n);
    if (sums.availableW > 0) o.chargerUsed = sums.usedW / sums.availableW;
  }
  sums.rows = n;
  all.usedW += sums.usedW;
  all.availableW += sums.availableW;
  all.batteryW += sums.batteryW;
  all.rows += sums.rows;
  if (capN > 0) o.meanCapW = capSum / static_cast<double>(capN);
  if (cycles.size() >= 2) {
    const auto [lo, hi] = std::minmax_element(cycles.begin(), cycles.end());
    o.swingW = *hi - *lo;
  }
}

}  // namespace

Figures computeFigures(const RunResult& run) {
  Figures f;
  const std::vector<Sample>& s = run.samples;
  double batteryJ = 0;
  for (const Sample& x : s) {
    batteryJ += x.batteryW * run.rowS;
    if (x.batteryW < 0) f.batteryDrainedWh += -x.batteryW * run.rowS / 3600.0;
    f.backgroundDemandCpuS += x.backgroundDemandCpuS;
    f.backgroundDeliveredCpuS += x.backgroundDeliveredCpuS;
  }
  f.batteryChangeWh = batteryJ / 3600.0;
  f.batteryLostWh = std::max(0.0, -f.batteryChangeWh);
  if (f.backgroundDemandCpuS > 0) {
    f.backgroundKept = f.backgroundDeliveredCpuS / f.backgroundDemandCpuS;
  }

  SteadySums all;
  size_t i = 0;
  while (i < s.size()) {
    if (!over(s[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    size_t under = 0;
    const auto bridge = static_cast<size_t>(std::llround(kBridgeS / run.rowS));
    for (size_t k = i; k < s.size(); ++k) {
      if (over(s[k])) {
        j = k + 1;
        under = 0;
      } else if (++under >= bridge) {
        break;
      }
    }
    OverCharger o;
    o.startS = s[i].t - run.rowS;
    o.endS = s[j - 1].t;
    if (o.endS - o.startS < kDrainWindowS) {
      i = j;
      continue;
    }
    for (size_t k = i; k < j; ++k) {
      if (s[k].availableW > 0 && s[k].frontDemandW > s[k].availableW + 1e-9) o.frontFits = false;
    }
    o.stoppedAfterS = stoppedAfter(run, i, j);
    steadyState(run, i, j, o, all);
    f.overCharger.push_back(o);
    i = j;
  }
  if (all.rows > 0) {
    f.meanBatteryW = all.batteryW / static_cast<double>(all.rows);
    if (all.availableW > 0) f.chargerUsed = all.usedW / all.availableW;
  }
  return f;
}

}  // namespace ww::simtool
