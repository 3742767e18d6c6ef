#include "app/perform_action.h"

#include <variant>

#include "app/warden.h"

namespace ww {
namespace {

void perform(Warden& w, MenuCommand command) {
  switch (command) {
    case MenuCommand::kToggleEco: w.toggleEco(); return;
    case MenuCommand::kToggleMatch: w.toggleMatch(); return;
    case MenuCommand::kToggleLogin: w.toggleLogin(); return;
    case MenuCommand::kQuit: w.quit(); return;
    case MenuCommand::kToggleScreenOff: w.toggleScreenOff(); return;
    case MenuCommand::kStartCalibration: w.startCalibration(); return;
    case MenuCommand::kBrightnessChanged: w.brightnessChanged(); return;
    case MenuCommand::kOpenHistory: w.openHistory(); return;
    case MenuCommand::kToggleHistoryRecording: w.toggleHistoryRecording(); return;
  }
}

}  // namespace

bool performAction(Warden& w, const MenuAction& action) {
  struct Visit {
    Warden& w;
    bool operator()(std::monostate) const { return false; }
    bool operator()(MenuCommand c) const {
      perform(w, c);
      return true;
    }
    bool operator()(const ChargerWattsChoice& c) const {
      w.chooseChargerRating(c.watts);
      return true;
    }
    bool operator()(const MatchActuatorChoice& c) const {
      w.chooseMatchActuator(c.actuator);
      return true;
    }
    bool operator()(const NeverSlowChoice& c) const {
      w.toggleNeverSlow(c.name);
      return true;
    }
  };
  return std::visit(Visit{w}, action);
}

}  // namespace ww
