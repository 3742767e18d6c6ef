// The power-source summary.
#include "power/int_range.h"
#include "power/readers.h"

namespace ww {
namespace {

std::optional<int> positiveMinutes(std::optional<int64_t> minutes) {
  // -1 while still calculating, 0: no estimate
  if (!minutes || *minutes <= 0) return std::nullopt;
  return saturateToInt(*minutes);
}

// Percent of charge. Multiplying before dividing keeps whole percentages
// exact: 29 of 100 is 29, where 29 / 100 * 100 in binary floating point
// truncates to 28.
int percent(int64_t current, int64_t max) {
  if (max <= 0) return saturateToInt(current);
  return truncateToInt(static_cast<double>(current) * 100.0 / static_cast<double>(max));
}

}  // namespace

std::optional<SysPower> systemPower(const std::optional<PowerSourceSummary>& summary) {
  if (!summary) return std::nullopt;
  SysPower s;
  s.pct = percent(summary->capacity.value_or(0), summary->maxCapacity.value_or(100));
  s.minutes = positiveMinutes(summary->minutesToEmpty);
  s.charging = summary->charging;
  s.lpm = summary->lowPowerMode;
  s.ac = summary->onExternalPower;
  s.toFull = positiveMinutes(summary->minutesToFull);
  return s;
}

std::optional<SysPower> systemPower(PowerSource& source) { return systemPower(source.read().summary); }

}  // namespace ww
