// The tray icon's three pictures, one per mode, drawn here rather than
// taken from an icon theme: a bolt (neither mode), a leaf (Eco Mode) and a
// gauge (Match Charger). A coloured fill with a dark outline reads on light
// and dark panels alike.
#pragma once

#include <QIcon>
#include <string_view>

namespace ww::qt {

// The icon for the status item's symbol name; the bolt for any other name.
QIcon modeIcon(std::string_view symbol);

}  // namespace ww::qt
