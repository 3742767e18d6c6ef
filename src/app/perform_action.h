// Runs the controller operation a menu item or the slider names.
#pragma once

#include "app/menu_action.h"

namespace ww {

class Warden;

// False for no action.
bool performAction(Warden& w, const MenuAction& action);

}  // namespace ww
