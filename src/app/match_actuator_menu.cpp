// The "Match Charger actuator" submenu on the controller.
#include "app/match_actuator.h"
#include "app/warden.h"

namespace ww {

void Warden::markMatchActuator() {
  const bool available = platform().processes().bandQuotaAvailable();
  matchActuatorChoices[0].checked = matchActuator == MatchActuator::kPhases;
  matchActuatorChoices[1].checked = matchActuator == MatchActuator::kQuota;
  matchActuatorChoices[1].enabled = available;
  matchActuatorChoices[1].tooltip =
      available ? "Keeps the slowed processes in the background band under a CPU quota that "
                  "follows the duty: a steady load instead of one that swings every second"
                : "Not available here: the background band has no CPU budget, so Match Charger "
                  "uses the duty-cycle phases";
}

void Warden::chooseMatchActuator(MatchActuator actuator) {
  matchActuator = actuator;
  if (!storeMatchActuator(*globals().store, actuator)) {
    platform().systemLog().write("WattWarden: the Match Charger actuator could not be saved");
  }
  markMatchActuator();
  followFastTickNeed();
}

}  // namespace ww
