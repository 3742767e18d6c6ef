// The tray menu drawn from the controller's menu model. Built once from the
// assembled entries; sync() copies whatever changed in the model since the
// last call into the widgets, so calling it after every tick is cheap.
#pragma once

#include <QMenu>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/menu_layout.h"
#include "app/menu_model.h"

class QAction;
class QLabel;
class QSlider;

namespace ww::qt {

enum class BrightnessStyle {
  kWidgetRow,       // a label above a slider inside the menu
  kLevelsSubmenu,   // a submenu of levels, for trays that show menus over D-Bus
};

class TrayMenu {
 public:
  // `perform` runs a controller action (a picked item, a typed key
  // equivalent, a moved slider) and re-renders afterwards.
  TrayMenu(const std::vector<MenuEntry>& entries, Slider& slider, TextLabel& label,
           BrightnessStyle style, std::function<void(const MenuAction&)> perform);
  ~TrayMenu();
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  QMenu* menu() { return menu_.get(); }
  void sync();

  // Runs the action of the visible, enabled item with this key equivalent
  // (typed with Ctrl); false when there is none.
  bool keyEquivalent(char key);

 private:
  // What an item's action shows now.
  struct Shown {
    std::string title;
    bool fixedFont = false;
    bool enabled = true;
    bool hidden = false;
    bool checked = false;
    std::string tooltip;
  };
  struct Row {
    const MenuItem* item = nullptr;
    QAction* action = nullptr;
    std::optional<Shown> shown;  // nothing before the first sync
  };
  void addItem(MenuItem& item);
  // A submenu titled by `title`; its checkable children are choices of
  // which one is checked at a time when `exclusive`, switches otherwise.
  void addSubmenu(MenuItem& title, std::span<MenuItem> children, bool exclusive);
  void addBrightnessRow();
  void syncBrightness();

  std::unique_ptr<QMenu> menu_;
  std::vector<Row> rows_;
  Slider& slider_;
  TextLabel& label_;
  BrightnessStyle style_;
  std::function<void(const MenuAction&)> perform_;
  std::unique_ptr<QObject> keyFilter_;

  // The brightness row, in one of its two styles.
  QLabel* brightLabel_ = nullptr;
  QSlider* brightSlider_ = nullptr;
  QMenu* levels_ = nullptr;
  std::vector<QAction*> levelActions_;  // 0 %, 10 %, ... 100 %
  std::optional<std::string> shownLabel_;
};

// A title as a menu shows it literally: "&" would otherwise mark a
// mnemonic and a tab would start the shortcut column.
QString menuText(const std::string& title);

}  // namespace ww::qt
