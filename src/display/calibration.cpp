#include "display/calibration.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "display/brightness.h"
#include "power/telemetry.h"
#include "procs/process_table.h"
#include "util/format.h"

namespace ww {
namespace {

using namespace std::chrono_literals;

// The longest single sleep: how long a stop request may go unnoticed.
constexpr Duration kSlice = 250ms;
constexpr Duration kSettle = 2s;
constexpr Duration kPoll = 1s;

bool stopAsked(const StopRequested& stop) { return stop && stop(); }

// Sleeps `d` through the clock in slices; false as soon as a stop is asked.
bool waitFor(Clock& clock, Duration d, const StopRequested& stop) {
  while (d > Duration::zero()) {
    if (stopAsked(stop)) return false;
    const Duration step = std::min(d, kSlice);
    clock.sleepFor(step);
    d -= step;
  }
  return !stopAsked(stop);
}

struct PidEnergy {
  uint64_t nj = 0;
  uint64_t started = 0;
};
using EnergyTable = std::unordered_map<int32_t, PidEnergy>;

EnergyTable energies(ProcessSource& source) {
  EnergyTable table;
  for (const Proc& p : snapshot(source)) {
    if (auto e = processEnergy(source, p.pid)) table[p.pid] = {e->total, e->started};
  }
  return table;
}

// CPU watts of the processes present in both tables with the same start
// stamp and a counter that did not go backwards.
double cpuWatts(const EnergyTable& before, const EnergyTable& after, double dt) {
  double watts = 0;
  for (const auto& [pid, e1] : after) {
    auto it = before.find(pid);
    if (it == before.end()) continue;
    const PidEnergy& e0 = it->second;
    if (e0.started != e1.started || e0.nj > e1.nj) continue;
    watts += static_cast<double>(e1.nj - e0.nj) / dt / 1e9;
  }
  return watts;
}

// Residuals grouped by exactly equal brightness, in order of first appearance.
std::vector<std::pair<double, std::vector<double>>> byLevel(std::span<const CalPoint> points) {
  std::vector<std::pair<double, std::vector<double>>> groups;
  for (const CalPoint& p : points) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first == p.brightness; });
    if (it == groups.end()) {
      groups.push_back({p.brightness, {}});
      it = groups.end() - 1;
    }
    it->second.push_back(p.residual());
  }
  return groups;
}

}  // namespace

std::optional<double> fitSpan(std::span<const CalPoint> points) {
  const auto groups = byLevel(points);
  if (groups.size() < 3) return std::nullopt;
  std::vector<std::pair<double, double>> xy;
  for (const auto& [x, residuals] : groups) {
    double sum = 0;
    for (double r : residuals) sum += r;
    xy.emplace_back(x, sum / static_cast<double>(residuals.size()));
  }
  const double n = static_cast<double>(xy.size());
  double sx = 0;
  double sy = 0;
  for (const auto& [x, y] : xy) {
    sx += x;
    sy += y;
  }
  const double mx = sx / n;
  const double my = sy / n;
  double num = 0;
  double den = 0;
  for (const auto& [x, y] : xy) {
    num += (x - mx) * (y - my);
    den += (x - mx) * (x - mx);
  }
  if (!(den > 0)) return std::nullopt;
  const double span = num / den;
  return span < 0 ? 0.0 : span;
}

std::optional<double> residualDrift(std::span<const CalPoint> points) {
  std::optional<double> drift;
  for (const auto& [x, residuals] : byLevel(points)) {
    if (residuals.size() < 2) continue;
    const auto [lo, hi] = std::minmax_element(residuals.begin(), residuals.end());
    const double spread = *hi - *lo;
    if (!drift || spread > *drift) drift = spread;
  }
  return drift;
}

std::optional<LoadAndCpu> sampleWindow(Platform& platform, int publishes, double timeoutSeconds,
                                       const StopRequested& stop) {
  Clock& clock = platform.clock();
  const EnergyTable e0 = energies(platform.processes());
  const TimePoint t0 = clock.now();

  std::optional<int64_t> lastSeq;
  if (auto first = readTelemetry(platform.power())) lastSeq = first->seq;

  const TimePoint deadline =
      clock.now() + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(timeoutSeconds));
  int count = 0;
  double load = 0;
  while (clock.now() < deadline && count < publishes) {
    if (!waitFor(clock, kPoll, stop)) return std::nullopt;
    const std::optional<Telemetry> tel = readTelemetry(platform.power());
    if (isNewPublication(lastSeq, tel) && tel->hasLoad) {
      load = tel->systemLoad;
      ++count;
    }
  }
  if (count == 0) return std::nullopt;

  const EnergyTable e1 = energies(platform.processes());
  const double dt = seconds(clock.now() - t0);
  if (dt <= 0.5) return std::nullopt;
  return LoadAndCpu{load, cpuWatts(e0, e1, dt)};
}

bool loadUnmeasuredNow(Platform& platform) {
  const std::optional<Telemetry> tel = readTelemetry(platform.power());
  return tel && !tel->hasLoad;
}

CalibrationResult runCalibration(Platform& platform, const Globals& g,
                                 std::span<const float> levels, const CalibrationNote& note,
                                 const StopRequested& stop) {
  CalibrationResult result;
  if (!brightnessAvailable(g)) return result;
  if (loadUnmeasuredNow(platform)) {
    result.loadUnmeasured = true;
    return result;
  }
  if (stopAsked(stop)) {
    result.interrupted = true;
    return result;
  }
  DisplayServices& display = platform.display();
  const std::optional<float> orig = getBrightness(g, display);
  if (!orig) return result;

  for (const float level : levels) {
    setBrightness(g, display, level);
    if (!waitFor(platform.clock(), kSettle, stop)) {
      result.interrupted = true;
      break;
    }
    const std::optional<LoadAndCpu> r = sampleWindow(platform, 2, 45, stop);
    if (stopAsked(stop)) {
      result.interrupted = true;
      break;
    }
    const float percent = level * 100.0F;
    if (!r) {
      if (note) note(format("  %3.0f%% -> no publish in time", static_cast<double>(percent)));
      continue;
    }
    result.points.push_back({static_cast<double>(level), r->load, r->cpu});
    if (note) {
      note(format("  %3.0f%% -> load %.2fW  cpu %.2fW  residual %.2fW",
                  static_cast<double>(percent), r->load, r->cpu, r->load - r->cpu));
    }
  }
  setBrightness(g, display, *orig);

  if (result.interrupted) return result;
  result.span = fitSpan(result.points);
  result.drift = residualDrift(result.points);
  return result;
}

}  // namespace ww
