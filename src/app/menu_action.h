// What a menu item or the slider does when used, as a value: one of the
// controller's plain operations, or a choice carrying its figure or name.
// Each has a name ("quit", "chargerWatts:65", "neverSlow:Firefox") for
// wherever an action has to travel as text; menuActionName and
// parseMenuAction translate both ways.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/match_actuator.h"

namespace ww {

enum class MenuCommand {
  kToggleEco,
  kToggleMatch,
  kToggleLogin,
  kQuit,
  kToggleScreenOff,
  kStartCalibration,
  kBrightnessChanged,
  kOpenHistory,
  kToggleHistoryRecording,
};

// A charger rating's choice: a figure in watts, or nothing for "as reported".
struct ChargerWattsChoice {
  std::optional<int> watts;
  bool operator==(const ChargerWattsChoice&) const = default;
};

struct MatchActuatorChoice {
  MatchActuator actuator = MatchActuator::kPhases;
  bool operator==(const MatchActuatorChoice&) const = default;
};

// A Never Slow choice: the application it marks or unmarks.
struct NeverSlowChoice {
  std::string name;
  bool operator==(const NeverSlowChoice&) const = default;
};

// std::monostate: the item does nothing.
using MenuAction =
    std::variant<std::monostate, MenuCommand, ChargerWattsChoice, MatchActuatorChoice, NeverSlowChoice>;

inline bool hasAction(const MenuAction& action) {
  return !std::holds_alternative<std::monostate>(action);
}

// The action's name; empty for none.
std::string menuActionName(const MenuAction& action);

// The action a name gives, checked as the settings are: nothing for an
// unknown name, a rating out of range or a name Never Slow refuses. The
// empty name is no action.
std::optional<MenuAction> parseMenuAction(std::string_view name);

}  // namespace ww
