#include "app/power_status.h"

#include <cmath>
#include <numeric>

#include "app/charger_rating.h"
#include "app/power_figures.h"
#include "power/hm.h"
#include "power/measured_load.h"
#include "power/readers.h"
#include "util/format.h"

namespace ww {
namespace {

// The dimmest brightness the break-even estimate considers.
constexpr double kMinBrightness = 0.02;
// A calibrated span at or below this is too small to estimate from.
constexpr double kMinUsefulSpan = 0.5;
// Gauge loads at or below this are not taken as samples.
constexpr double kMinSampleLoad = 0.5;

const std::string kCalculating = "calculating\xE2\x80\xA6";  // U+2026
const std::string kDash = "\xE2\x80\x94";                      // U+2014 em dash

double mean(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

}  // namespace

bool dischargingOnAc(const Power& p) { return p.acAttached && p.batteryW < -kFlowDeadband; }

std::string batteryLine(const Power& p) {
  std::string line = format("Battery: %d%%", p.pct);
  if (dischargingOnAc(p)) {
    line += " " + kDash + " AC attached, discharging";
  } else if (p.charging) {
    line += " " + kDash + " charging";
  } else if (p.acAttached) {
    line += " " + kDash + " AC attached, not charging";
  }
  if (p.lpmActive) line += "   \xC2\xB7   Low Power Mode ON";  // U+00B7
  return line;
}

std::string timeRemainingLine(const Power& p, const PlatformTexts& texts) {
  if (!p.minutesRemaining) return "Time remaining: " + kCalculating;
  return "Time remaining: " + hm(*p.minutesRemaining) + " (" + texts.estimateLabel + ")";
}

std::string drawProjectionLine(const Power& p) {
  const std::string none = "At current draw: " + kDash;
  const std::optional<int> minutes = minutesAtDraw(p);
  if (!minutes) return none;
  return format("At current %.1fW draw: ", p.watts) + hm(*minutes);
}

std::string chargerLine(const Power& p) {
  if (!p.adapter) return "Charger: connected (rating unavailable)";
  std::string line = "Charger: " + chargerRatingText(*p.adapter);
  if (p.tel && p.tel->adapterIn > 0.1) {
    line += format("  \xC2\xB7  delivering %.1fW (%.1fV %.2fA)", p.tel->adapterIn, p.tel->vin,
                   p.tel->iin);
  }
  return line;
}

std::string acTimeLine(const Power& p, const PlatformTexts& texts) {
  if (p.charging) {
    return "Full in: " + (p.minutesToFull ? hm(*p.minutesToFull) : kCalculating);
  }
  if (p.holdReason != 0) return "Not charging " + kDash + " " + texts.holdExplanation;
  return "Not charging";
}

std::string notGainingLine() {
  return "Not gaining charge " + kDash + " load exceeds adapter supply";
}

std::string loadUnknownLine() { return "System load: " + kDash; }

std::string loadLine(const Power& p) {
  std::string line = loadMeasured(p) ? format("System load: %.1fW", p.systemLoadW) : loadUnknownLine();
  if (p.batteryW > kFlowDeadband) {
    line += format("  \xC2\xB7  into battery +%.1fW", p.batteryW);
  } else if (p.batteryW < -kFlowDeadband) {
    // U+26A0 with the text-style variation selector U+FE0E.
    line += format("  \xE2\x9A\xA0\xEF\xB8\x8E battery supplying %.1fW ", -p.batteryW) + kDash +
            " charger can't keep up";
  }
  return line;
}

std::string noDimmingNeededLine() {
  return "   Not drawing from battery " + kDash + " no dimming needed";
}

bool breakEvenNeedsBrightness(std::optional<double> span) {
  return span && *span > kMinUsefulSpan;
}

std::optional<std::string> breakEvenLine(double batteryW, std::optional<double> span,
                                         std::optional<float> brightness) {
  if (breakEvenNeedsBrightness(span) && brightness && *brightness >= 0) {
    const double b = static_cast<double>(*brightness);
    const double x = batteryW / *span + b;
    if (x >= kMinBrightness) {
      // U+2248 almost equal to
      return format("   Break even at \xE2\x89\x88%.0f%% brightness (from %.0f%%)", x * 100,
                    b * 100);
    }
    return format("   Even at minimum brightness still short %.1fW",
                  -batteryW - *span * (b - kMinBrightness));
  }
  if (!span) return std::string("   Run calibration to get a break-even brightness");
  return std::nullopt;
}

std::string liveLine(bool baselineKnown, double load, double cpu, double gpu, bool cpuEstimated) {
  return format("Live: %s%.1fW  \xC2\xB7  CPU %s%.1fW  GPU %.1fW  (1s)",
                baselineKnown && !cpuEstimated ? "" : "~", load, cpuEstimated ? "~" : "", cpu, gpu);
}

std::string statusTitle(double load) { return format(" %.1fW", load); }

bool takeStatisticsSample(EcoStats& stats, const Power& p, bool eco) {
  if (!p.tel || !loadMeasured(p) || !(p.systemLoadW > kMinSampleLoad)) return false;
  if (stats.lastSeq == p.tel->seq) return false;
  stats.lastSeq = p.tel->seq;
  (eco ? stats.ecoSamples : stats.normalSamples).push_back(p.systemLoadW);
  return true;
}

std::string statisticsLine(const std::vector<double>& ecoSamples,
                           const std::vector<double>& normalSamples,
                           const std::string& publishInterval) {
  std::string line;
  if (!ecoSamples.empty()) line += format("Eco avg %.2fW  ", mean(ecoSamples));
  if (!normalSamples.empty()) line += format("Normal avg %.2fW  ", mean(normalSamples));
  if (ecoSamples.size() >= 2 && normalSamples.size() >= 2) {
    const double eco = mean(ecoSamples);
    const double normal = mean(normalSamples);
    // U+2192 rightwards arrow
    line += format("\xE2\x86\x92 %+.2fW (%.0f%%)", eco - normal, (normal - eco) / normal * 100);
  } else {
    line += "(" + publishInterval + "; needs several min in each mode)";
  }
  return line;
}

}  // namespace ww
