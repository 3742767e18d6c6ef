#include "app/menu_action.h"

#include <utility>

#include "app/charger_rating.h"
#include "procs/never_slow.h"

namespace ww {
namespace {

constexpr std::pair<MenuCommand, std::string_view> kCommandNames[] = {
    {MenuCommand::kToggleEco, "toggleEco"},
    {MenuCommand::kToggleMatch, "toggleMatch"},
    {MenuCommand::kToggleLogin, "toggleLogin"},
    {MenuCommand::kQuit, "quit"},
    {MenuCommand::kToggleScreenOff, "toggleScreenOff"},
    {MenuCommand::kStartCalibration, "startCalibration"},
    {MenuCommand::kBrightnessChanged, "brightnessChanged"},
    {MenuCommand::kOpenHistory, "openHistory"},
    {MenuCommand::kToggleHistoryRecording, "toggleHistoryRecording"},
};

constexpr std::string_view kChargerWattsPrefix = "chargerWatts:";
constexpr std::string_view kMatchActuatorPrefix = "matchActuator:";
constexpr std::string_view kNeverSlowPrefix = "neverSlow:";

struct NameOf {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(MenuCommand c) const {
    for (const auto& [command, name] : kCommandNames) {
      if (command == c) return std::string(name);
    }
    return {};
  }
  std::string operator()(const ChargerWattsChoice& c) const {
    return std::string(kChargerWattsPrefix) +
           (c.watts ? std::to_string(*c.watts) : std::string(kChargerWattsReported));
  }
  std::string operator()(const MatchActuatorChoice& c) const {
    return std::string(kMatchActuatorPrefix) + std::string(matchActuatorName(c.actuator));
  }
  std::string operator()(const NeverSlowChoice& c) const {
    return std::string(kNeverSlowPrefix) + c.name;
  }
};

}  // namespace

std::string menuActionName(const MenuAction& action) { return std::visit(NameOf{}, action); }

std::optional<MenuAction> parseMenuAction(std::string_view name) {
  if (name.empty()) return MenuAction{};
  for (const auto& [command, text] : kCommandNames) {
    if (text == name) return MenuAction{command};
  }
  if (name.starts_with(kChargerWattsPrefix)) {
    const std::string_view rest = name.substr(kChargerWattsPrefix.size());
    if (rest == kChargerWattsReported) return MenuAction{ChargerWattsChoice{}};
    const std::optional<int> watts = parseChargerWatts(rest);
    if (!watts) return std::nullopt;
    return MenuAction{ChargerWattsChoice{watts}};
  }
  if (name.starts_with(kMatchActuatorPrefix)) {
    const std::optional<MatchActuator> actuator =
        parseMatchActuator(name.substr(kMatchActuatorPrefix.size()));
    if (!actuator) return std::nullopt;
    return MenuAction{MatchActuatorChoice{*actuator}};
  }
  if (name.starts_with(kNeverSlowPrefix)) {
    const std::string_view app = name.substr(kNeverSlowPrefix.size());
    if (neverSlowNameError(app)) return std::nullopt;
    return MenuAction{NeverSlowChoice{std::string(app)}};
  }
  return std::nullopt;
}

}  // namespace ww
