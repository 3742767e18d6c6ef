// The tray menu's entries, top to bottom, as the host renders them.
#pragma once

#include <span>
#include <vector>

#include "app/menu_model.h"

namespace ww {

class Warden;

struct MenuEntry {
  enum class Kind { kItem, kSeparator, kBrightnessRow, kSubmenu };
  Kind kind = Kind::kSeparator;
  MenuItem* item = nullptr;  // the controller's item (kItem, kBrightnessRow); the title (kSubmenu)
  std::span<MenuItem> children = {};  // the submenu's items (kSubmenu)
  bool exclusive = true;  // a submenu whose checkable items are one choice (one checked)
};

// Assembles the menu from the controller's items: sets the information
// items disabled, the tooltip of Match Charger, the login item's check mark
// from the login-item service, and creates the quit item. The charger
// rating's submenu follows Match Charger, then the actuator's, then the
// Never Slow submenu. The brightness block (separator, row, screen-off,
// calibration, break-even) is there only when both brightness entry points
// are. 29 entries with it, 24 without.
std::vector<MenuEntry> assembleMenu(Warden& w);

}  // namespace ww
