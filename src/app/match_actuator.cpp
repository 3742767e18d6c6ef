#include "app/match_actuator.h"

#include <algorithm>

#include "startup/cpu_budget.h"

namespace ww {
namespace {

constexpr std::string_view kOption = "--match-actuator";

}  // namespace

MatchActuator storedMatchActuator(const SettingsStore& store) {
  const std::optional<Value> v = store.object(kMatchActuatorKey);
  if (!v || v->asString() == nullptr) return MatchActuator::kPhases;
  return parseMatchActuator(*v->asString()).value_or(MatchActuator::kPhases);
}

bool storeMatchActuator(SettingsStore& store, MatchActuator actuator) {
  return store.set(kMatchActuatorKey, Value(std::string(matchActuatorName(actuator))));
}

std::optional<MatchActuator> parseMatchActuator(std::string_view text) {
  if (text == "phases") return MatchActuator::kPhases;
  if (text == "quota") return MatchActuator::kQuota;
  return std::nullopt;
}

std::string_view matchActuatorName(MatchActuator actuator) {
  return actuator == MatchActuator::kQuota ? "quota" : "phases";
}

MatchActuatorOption matchActuatorOption(const std::vector<std::string>& args) {
  MatchActuatorOption option;
  const auto it = std::find(args.begin(), args.end(), kOption);
  if (it == args.end()) return option;
  option.given = true;
  const std::string takes = "wattwarden: --match-actuator takes \"phases\" or \"quota\"";
  if (it + 1 == args.end()) {
    option.error = takes + ", none was given";
    return option;
  }
  option.value = parseMatchActuator(*(it + 1));
  if (!option.value) option.error = takes + ", not \"" + quotedArgument(*(it + 1)) + "\"";
  return option;
}

MatchActuator runningMatchActuator(MatchActuator chosen, bool quotaAvailable) {
  return chosen == MatchActuator::kQuota && quotaAvailable ? MatchActuator::kQuota
                                                           : MatchActuator::kPhases;
}

std::string matchActuatorText(MatchActuator chosen, bool quotaAvailable) {
  if (chosen != MatchActuator::kQuota) return "phases";
  return quotaAvailable ? "CPU quota" : "phases (no CPU budget here)";
}

}  // namespace ww
