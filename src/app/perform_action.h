// Runs the controller operation a menu item or the slider names.
#pragma once

#include <string_view>

namespace ww {

class Warden;

// False when the name is not one of the controller's actions. A charger
// rating's choice names its figure ("chargerWatts:65", "chargerWatts:reported").
bool performAction(Warden& w, std::string_view action);

}  // namespace ww
