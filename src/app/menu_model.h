// The menu as plain objects: what the tray host renders and what the menu
// dump prints. No toolkit type appears here.
#pragma once

#include <optional>
#include <string>

#include "app/menu_action.h"

namespace ww {

struct MenuItem {
  std::string title;
  MenuAction action;          // what using it does; std::monostate: nothing
  std::string keyEquivalent;  // with the platform's default modifier; empty: none
  bool enabled = true;
  bool hidden = false;
  bool checked = false;
  bool checkable = false;     // shows a check mark when checked
  std::string tooltip;
  // A title drawn in the system's fixed-width font (the top-consumer rows).
  std::optional<std::string> attributedTitle;
  bool monospaced = false;
};

struct Slider {
  double value = 0.5;
  double minValue = 0.0;
  double maxValue = 1.0;
  MenuAction action;  // set at launch
  bool continuous = false;
};

struct TextLabel {
  std::string text;
};

// The status (tray) item: an image chosen by mode and a title beside it.
struct StatusItem {
  bool hasButton = true;
  std::optional<std::string> image;
  std::string title;
};

}  // namespace ww
