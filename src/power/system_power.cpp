// The operating system's power-source summary.
#include "power/int_range.h"
#include "power/readers.h"

namespace ww {
namespace {

int64_t integerOr(const Value& d, std::string_view key, int64_t fallback) {
  const Value* v = d.find(key);
  return v != nullptr ? v->asInt64().value_or(fallback) : fallback;
}

bool boolOr(const Value& d, std::string_view key, bool fallback) {
  const Value* v = d.find(key);
  return v != nullptr ? v->asBool().value_or(fallback) : fallback;
}

std::optional<int> positiveMinutes(int64_t minutes) {
  if (minutes <= 0) return std::nullopt;  // -1 while still calculating, 0: no estimate
  return saturateToInt(minutes);
}

// Percent of charge. Multiplying before dividing keeps whole percentages
// exact: 29 of 100 is 29, where 29 / 100 * 100 in binary floating point
// truncates to 28.
int percent(int64_t current, int64_t max) {
  if (max <= 0) return saturateToInt(current);
  return truncateToInt(static_cast<double>(current) * 100.0 / static_cast<double>(max));
}

}  // namespace

std::optional<SysPower> systemPower(PowerSource& source) {
  const auto list = source.powerSourceDescriptions();
  if (!list) return std::nullopt;
  const Value* desc = nullptr;
  for (const auto& entry : *list) {
    if (entry && entry->isDict()) {
      desc = &*entry;
      break;
    }
  }
  if (desc == nullptr) return std::nullopt;

  const int64_t current = integerOr(*desc, "Current Capacity", 0);
  const int64_t max = integerOr(*desc, "Max Capacity", 100);
  const bool charging = boolOr(*desc, "Is Charging", false);
  const int64_t toEmpty = integerOr(*desc, "Time to Empty", -1);
  const int64_t toFull = integerOr(*desc, "Time to Full Charge", -1);
  const bool lpm = integerOr(*desc, "LPM Active", 0) == 1;
  const Value* state = desc->find("Power Source State");
  const bool ac = state != nullptr && state->asString() != nullptr && *state->asString() == "AC Power";

  SysPower s;
  s.pct = percent(current, max);
  s.minutes = positiveMinutes(toEmpty);
  s.charging = charging;
  s.lpm = lpm;
  s.ac = ac;
  s.toFull = positiveMinutes(toFull);
  return s;
}

}  // namespace ww
