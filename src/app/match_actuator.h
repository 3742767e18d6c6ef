// How Match Charger acts on its duty set: the duty-cycle phases (the set
// moves into the band and out of it within each 2-s cycle) or a CPU quota
// (the set stays in the band under a quota that follows the duty). The
// stored setting, the launch option and the menu's choices.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_store.h"

namespace ww {

enum class MatchActuator { kPhases, kQuota };

// The settings key: "phases" or "quota"; anything else reads as "phases".
inline constexpr const char* kMatchActuatorKey = "matchActuator";

MatchActuator storedMatchActuator(const SettingsStore& store);
// False when the store could not keep it.
bool storeMatchActuator(SettingsStore& store, MatchActuator actuator);

// "phases" or "quota", exactly; nothing for anything else.
std::optional<MatchActuator> parseMatchActuator(std::string_view text);
std::string_view matchActuatorName(MatchActuator actuator);

// The launch option "--match-actuator phases|quota" among the arguments.
struct MatchActuatorOption {
  bool given = false;
  std::optional<MatchActuator> value;  // nothing when given without a valid value
  std::string error;                   // what to tell the user then, one line without its end
};
MatchActuatorOption matchActuatorOption(const std::vector<std::string>& args);

// Which actuator runs: the quota only where the band can take one.
MatchActuator runningMatchActuator(MatchActuator chosen, bool quotaAvailable);

// What runs, for --dump and the menu dump: "CPU quota", "phases", or
// "phases (no CPU budget here)" when the quota was chosen but the band
// cannot take one.
std::string matchActuatorText(MatchActuator chosen, bool quotaAvailable);


}  // namespace ww
