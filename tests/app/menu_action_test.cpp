/*
 * Checks that menu actions and their text names convert into each other without loss. Fixed pairs
 * go through menuActionName and parseMenuAction, and a list of malformed names must be refused.
 * The last test then sends the actions of a whole assembled menu through the same round trip,
 * after one throttling update has filled in the application choices.
 */
#include "app/menu_action.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/menu_layout.h"
#include "app/warden.h"
#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

TEST(MenuAction, NamesAndReadsBack) {
  struct Case {
    MenuAction action;
    const char* name;
  };
  // The empty action has the empty name and reads back as itself. An application name may contain
  // a colon: "neverSlow:Visual Studio Code: Insiders" is split at the first one only.
  const Case cases[] = {
      {MenuAction{}, ""},
      {MenuCommand::kToggleEco, "toggleEco"},
      {MenuCommand::kToggleMatch, "toggleMatch"},
      {MenuCommand::kToggleLogin, "toggleLogin"},
      {MenuCommand::kQuit, "quit"},
      {MenuCommand::kToggleScreenOff, "toggleScreenOff"},
      {MenuCommand::kStartCalibration, "startCalibration"},
      {MenuCommand::kBrightnessChanged, "brightnessChanged"},
      {MenuCommand::kOpenHistory, "openHistory"},
      {MenuCommand::kToggleHistoryRecording, "toggleHistoryRecording"},
      {ChargerWattsChoice{65}, "chargerWatts:65"},
      {ChargerWattsChoice{}, "chargerWatts:reported"},
      {MatchActuatorChoice{MatchActuator::kQuota}, "matchActuator:quota"},
      {MatchActuatorChoice{MatchActuator::kPhases}, "matchActuator:phases"},
      {NeverSlowChoice{"Firefox"}, "neverSlow:Firefox"},
      {NeverSlowChoice{"Visual Studio Code: Insiders"}, "neverSlow:Visual Studio Code: Insiders"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(menuActionName(c.action), c.name);
    EXPECT_EQ(parseMenuAction(c.name), c.action);
  }
}

TEST(MenuAction, RefusesWhatNoItemCarries) {
  // Names are case-sensitive, and a choice needs a usable value after its colon. "65W" fails for
  // its trailing letter although 65 is accepted, and a tab inside an application name is refused.
  for (const char* name : {"toggleEcoMode", "Quit", "chargerWatts:4", "chargerWatts:", "chargerWatts:65W",
                           "matchActuator:smooth", "matchActuator:", "neverSlow:", "neverSlow:a\tb",
                           "neverSlow"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parseMenuAction(name));
  }
}

// Every action the menu carries survives its name: the items, the submenus'
// choices (with a stored rating outside the common ones) and the slider.
TEST(MenuAction, EveryActionInTheMenuSurvivesItsName) {
  sim::Machine m = sim::defaultMachine();
  m.settings["chargerWatts"] = Value(77);
  sim::SimPlatform platform(std::move(m));
  const Globals g = startUp(platform);
  Warden w(platform, g);
  w.updateThrottling();  // lists the Never Slow choices
  std::vector<MenuAction> actions;
  for (const MenuEntry& e : assembleMenu(w)) {
    // Entries such as separators may have no item, so the pointer is tested before use.
    if (e.item != nullptr) actions.push_back(e.item->action);
    for (const MenuItem& child : e.children) actions.push_back(child.action);
  }
  actions.push_back(w.brightSlider.action);  // set as the menu is assembled
  size_t carried = 0;
  std::string names;
  for (const MenuAction& action : actions) {
    // Items without an action would pass the round trip as empty names and spoil the count below,
    // so they are left out.
    if (!hasAction(action)) continue;
    names += menuActionName(action) + " ";
    ++carried;
    const std::string name = menuActionName(action);
    SCOPED_TRACE(name);
    EXPECT_EQ(parseMenuAction(name), action);
  }
  // Seven items, quit, the slider, eight ratings, two actuators and the six
  // running applications.
  EXPECT_EQ(carried, 9U + 8U + 2U + 6U) << names;
}

}  // namespace
}  // namespace ww
