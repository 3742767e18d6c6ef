#include "app/menu_layout.h"

#include "app/warden.h"

namespace ww {
namespace {

MenuEntry entry(MenuItem& item) { return {MenuEntry::Kind::kItem, &item}; }
MenuEntry separator() { return {MenuEntry::Kind::kSeparator, nullptr}; }
MenuEntry info(MenuItem& item) {
  item.enabled = false;
  return entry(item);
}

}  // namespace

std::vector<MenuEntry> assembleMenu(Warden& w) {
  std::vector<MenuEntry> menu;
  menu.push_back(entry(w.ecoItem));
  w.matchItem.tooltip = "Throttle the heaviest processes until the battery stops draining on AC";
  menu.push_back(entry(w.matchItem));
  w.chargerRatingItem.tooltip = "The charger's rating Match Charger uses when the machine reports none";
  menu.push_back({MenuEntry::Kind::kSubmenu, &w.chargerRatingItem, w.chargerRatingChoices});
  w.matchActuatorItem.tooltip = "How Match Charger slows its processes down";
  w.markMatchActuator();
  menu.push_back({MenuEntry::Kind::kSubmenu, &w.matchActuatorItem, w.matchActuatorChoices});
  w.neverSlowItem.tooltip = "Applications Eco Mode and Match Charger never slow";
  menu.push_back({MenuEntry::Kind::kSubmenu, &w.neverSlowItem, w.neverSlowChoices, false});
  menu.push_back(separator());
  for (MenuItem* item : {&w.battItem, &w.adapterItem, &w.timeItem, &w.drawItem, &w.liveItem}) {
    menu.push_back(info(*item));
  }
  if (w.globals().dsGet && w.globals().dsSet) {
    menu.push_back(separator());
    w.brightSlider.action = MenuCommand::kBrightnessChanged;
    w.brightSlider.continuous = true;
    menu.push_back({MenuEntry::Kind::kBrightnessRow, &w.brightItem});
    menu.push_back(entry(w.screenOffItem));
    menu.push_back(entry(w.calibItem));
    menu.push_back(info(w.breakEvenItem));
  }
  menu.push_back(separator());
  menu.push_back(info(w.topHeader));
  for (MenuItem& row : w.topItems) menu.push_back(info(row));
  menu.push_back(info(w.energyItem));
  menu.push_back(separator());
  menu.push_back(info(w.statsItem));
  menu.push_back(info(w.listItem));
  menu.push_back(separator());
  menu.push_back(entry(w.historyItem));
  w.historyRecordItem.tooltip = "Keep a history of the machine's power while WattWarden runs";
  w.historyRecordItem.checked = w.historyWanted;
  menu.push_back(entry(w.historyRecordItem));
  w.loginItem.checked = w.platform().loginItems().status() == LoginItemStatus::kEnabled;
  menu.push_back(entry(w.loginItem));
  menu.push_back(separator());
  w.quitItem = MenuItem{};
  w.quitItem.title = "Quit (restores all apps)";
  w.quitItem.action = MenuCommand::kQuit;
  // Assigned as a string: GCC 12 warns (-Wrestrict) on a literal here.
  w.quitItem.keyEquivalent = std::string("q");
  menu.push_back(entry(w.quitItem));
  return menu;
}

}  // namespace ww
