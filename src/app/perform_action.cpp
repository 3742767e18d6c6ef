#include "app/perform_action.h"

#include <utility>

#include "app/charger_rating.h"
#include "app/match_actuator.h"
#include "app/warden.h"
#include "procs/never_slow.h"

namespace ww {

bool performAction(Warden& w, std::string_view action) {
  static constexpr std::pair<std::string_view, void (Warden::*)()> kActions[] = {
      {"toggleEco", &Warden::toggleEco},
      {"toggleMatch", &Warden::toggleMatch},
      {"toggleLogin", &Warden::toggleLogin},
      {"quit", &Warden::quit},
      {"toggleScreenOff", &Warden::toggleScreenOff},
      {"startCalibration", &Warden::startCalibration},
      {"brightnessChanged", &Warden::brightnessChanged},
      {"openHistory", &Warden::openHistory},
      {"toggleHistoryRecording", &Warden::toggleHistoryRecording},
  };
  for (const auto& [name, op] : kActions) {
    if (name == action) {
      (w.*op)();
      return true;
    }
  }
  // The charger rating's choices carry their figure: "chargerWatts:65".
  if (const auto watts = chargerWattsFromAction(action)) {
    w.chooseChargerRating(*watts);
    return true;
  }
  // The actuator's choices carry their name: "matchActuator:quota".
  if (const auto actuator = matchActuatorFromAction(action)) {
    w.chooseMatchActuator(*actuator);
    return true;
  }
  // The Never Slow choices carry their application's name: "neverSlow:Firefox".
  if (const auto name = neverSlowFromAction(action)) {
    w.toggleNeverSlow(*name);
    return true;
  }
  return false;
}

}  // namespace ww
