/*
 * Builds the tray menu over a simulated machine and checks that picks, keys and the slider reach
 * the model and the machine, and that model changes reach the widgets. Menu wires the pieces
 * together: a pick is recorded by name, performed on the Warden, and followed by sync(), which
 * copies the model back to the Qt actions. A change made directly to the model or the machine
 * shows up in the widgets after sync(), so the tests call it themselves in that case. No event
 * loop runs; triggers and key events are delivered directly.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QSlider>
#include <QWidgetAction>

#include "app/menu_layout.h"
#include "app/perform_action.h"
#include "app/warden.h"
#include "host/qt/tray_menu.h"
#include "platform/sim/sim_platform.h"

namespace ww::qt {
namespace {

// The members are built in the order they are declared, each from the ones before it, and
// destroyed in reverse, so the tray goes before the Warden whose slider and label it was given.
// Callbacks hold `this`, so the object must not move.
struct Menu {
  explicit Menu(BrightnessStyle style = BrightnessStyle::kWidgetRow, bool brightness = true)
      : platform(machine(brightness)), g(startUp(platform)), w(platform, g) {
    w.status = StatusItem{};
    // Quitting is counted instead of carried out, so the Quit item can be tried without ending the
    // test program.
    w.setTerminateRequest([this] { ++terminations; });
    // The live texts are filled in before the menu is assembled, so the first comparison already
    // sees real values.
    w.updatePower();
    w.refreshBrightnessLabel();
    tray = std::make_unique<TrayMenu>(assembleMenu(w), w.brightSlider, w.brightLabel, style,
                                      [this](const MenuAction& action) {
                                        // Recorded before the action runs, so the name is there
                                        // even for an action with no visible effect.
                                        performed.push_back(menuActionName(action));
                                        performAction(w, action);
                                        // Safe from an empty pointer because a pick can come only
                                        // after the constructor has assigned `tray`.
                                        tray->sync();
                                      });
  }
  // Static because it supplies the argument for the first member, when no other member exists yet.
  // The brightness control has to be decided here, as the start-up and the menu are built on this
  // machine.
  static sim::Machine machine(bool brightness) {
    sim::Machine m = sim::defaultMachine();
    m.brightnessControl = brightness;
    return m;
  }
  // The first entry whose title starts with `prefix`, or null. The order matters: "Match Charger"
  // finds the switch because it stands before "Match Charger actuator".
  QAction* titled(const QString& prefix) {
    for (QAction* a : tray->menu()->actions()) {
      if (a->text().startsWith(prefix)) return a;
    }
    return nullptr;
  }
  // Sends a key press to the menu and tells whether it was accepted and an action has been
  // performed. `performed` keeps earlier entries, so it has to be empty beforehand if the answer
  // is to speak for this key alone.
  bool key(int qtKey, Qt::KeyboardModifiers mods = Qt::ControlModifier) {
    QKeyEvent press(QEvent::KeyPress, qtKey, mods);
    return QCoreApplication::sendEvent(tray->menu(), &press) && press.isAccepted() &&
           !performed.empty();
  }
  sim::SimPlatform platform;
  Globals g;
  Warden w;
  int terminations = 0;
  std::vector<std::string> performed;
  std::unique_ptr<TrayMenu> tray;
};

// Writes each entry as one line, for example "Eco Mode Ctrl+E [ ]". Hidden entries are listed too,
// so the count does not depend on what is visible.
std::vector<std::string> describe(QMenu* menu) {
  std::vector<std::string> out;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      out.push_back("--");
    } else if (qobject_cast<QWidgetAction*>(a) != nullptr) {
      // Tested before the plain case because the row has no title to compare; what it holds is
      // checked by the slider test.
      out.push_back("[brightness row]");
    } else if (a->menu() != nullptr) {
      out.push_back("[submenu] " + a->text().toStdString());
    } else {
      std::string line = a->text().toStdString();
      if (!a->isEnabled()) line += " (disabled)";
      if (!a->shortcut().isEmpty()) line += " " + a->shortcut().toString().toStdString();
      if (a->isCheckable()) line += a->isChecked() ? " [x]" : " [ ]";
      out.push_back(line);
    }
  }
  return out;
}

// The information lines hold live values; only their state is compared.
std::vector<std::string> shape(std::vector<std::string> lines) {
  // " (disabled)" is 11 characters long. A disabled line loses its text, so this comparison would
  // not notice wrong wording in one; enabled lines are still compared in full.
  for (std::string& line : lines) {
    if (line.size() >= 11 && line.ends_with(" (disabled)")) line = "info (disabled)";
  }
  return lines;
}

TEST(TrayMenu, EntriesTitlesFlagsKeysAndChecksInOrder) {
  struct Case {
    const char* name;
    bool brightness;
    BrightnessStyle style;
    std::vector<std::string> expected;
  };
  // 11 entries in front and 15 behind make 26; the brightness part adds 5, which gives the 31
  // expected below.
  const std::vector<std::string> head = {"Eco Mode Ctrl+E [ ]", "Match Charger Ctrl+M [ ]",
                                         "[submenu] Charger rating",
                                         "[submenu] Match Charger actuator",
                                         "[submenu] Never Slow", "--",
                                         "info (disabled)", "info (disabled)", "info (disabled)",
                                         "info (disabled)", "info (disabled)"};
  const std::vector<std::string> tail = {"--", "info (disabled)", "info (disabled)",
                                         "info (disabled)", "info (disabled)",
                                         "info (disabled)", "--",
                                         "info (disabled)", "info (disabled)", "--",
                                         "Power History\u2026", "Record Power History [x]",
                                         "Launch at Login [ ]", "--",
                                         "Quit (restores all apps) Ctrl+Q"};
  // Puts the brightness part between the fixed ends. An empty middle leaves no extra separator, as
  // the separator belongs to that part.
  auto join = [&](std::vector<std::string> middle) {
    std::vector<std::string> all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const Case cases[] = {
      {"with brightness control", true, BrightnessStyle::kWidgetRow,
       join({"--", "[brightness row]", "Screen off", "Calibrate display power\u2026",
             "info (disabled)"})},
      {"with the D-Bus fallback", true, BrightnessStyle::kLevelsSubmenu,
       join({"--", "[submenu] Display brightness: 75%", "Screen off",
             "Calibrate display power\u2026", "info (disabled)"})},
      {"without brightness control", false, BrightnessStyle::kWidgetRow, join({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh menu for each case, since the style and the brightness control are fixed when it is
    // built.
    Menu m(c.style, c.brightness);
    const auto lines = describe(m.tray->menu());
    // Compared on its own first, so a missing or surplus entry shows up as a number before the
    // long lists are printed.
    EXPECT_EQ(lines.size(), c.brightness ? 31U : 26U);
    EXPECT_EQ(shape(lines), c.expected);
  }
}

TEST(TrayMenu, PickedItemsAndKeyEquivalentsRunTheirActionsAndShowTheResult) {
  Menu m;
  QAction* eco = m.titled("Eco Mode");
  QAction* match = m.titled("Match Charger");
  ASSERT_TRUE(eco && match);
  eco->trigger();
  EXPECT_TRUE(m.w.eco);
  // The action's own check mark is read after the callback's sync(), so it shows what the model
  // says and not just Qt's toggling.
  EXPECT_TRUE(eco->isChecked());

  EXPECT_TRUE(m.key(Qt::Key_M));
  EXPECT_TRUE(m.w.matchCharger);
  // The two modes exclude each other: switching on Match Charger switches Eco Mode off, and both
  // check marks have to follow.
  EXPECT_FALSE(m.w.eco);
  EXPECT_TRUE(match->isChecked());
  EXPECT_FALSE(eco->isChecked());

  // Emptied because key() would otherwise see the earlier entries; the two refusals below have to
  // leave it empty.
  m.performed.clear();
  EXPECT_FALSE(m.key(Qt::Key_Z));                    // no item has it
  EXPECT_FALSE(m.key(Qt::Key_Q, Qt::NoModifier));    // a plain letter is not a key equivalent
  EXPECT_EQ(m.terminations, 0);
  EXPECT_TRUE(m.key(Qt::Key_Q));
  EXPECT_EQ(m.terminations, 1);

  // Starts from a known state, so the single pick has to lead to enabled.
  m.platform.machine().loginStatus = LoginItemStatus::kNotRegistered;
  m.titled("Launch at Login")->trigger();
  EXPECT_EQ(m.platform.machine().loginStatus, LoginItemStatus::kEnabled);
  EXPECT_TRUE(m.titled("Launch at Login")->isChecked());
}

TEST(TrayMenu, ModelChangesReachTheWidgetsOnSync) {
  Menu m;
  // The ordinary font first, so the comparison after sync() shows a change.
  EXPECT_NE(m.titled("Eco Mode")->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
  m.w.topItems[0].attributedTitle = "R&D build        3.1 W";
  m.w.topItems[0].monospaced = true;
  m.w.adapterItem.hidden = true;
  m.w.matchItem.enabled = false;
  // Up to here only the model has changed; this call carries the four changes over to the actions.
  m.tray->sync();
  const auto actions = m.tray->menu()->actions();
  // Index 7 counts the five entries at the top, the separator and the first information line.
  EXPECT_EQ(actions[7]->isVisible(), false);  // the charger line
  EXPECT_FALSE(m.titled("Match Charger")->isEnabled());
  // Qt reads a single & in a title as the mark of a shortcut letter, so the text must be doubled
  // to "R&&D" to be shown as "R&D".
  ASSERT_NE(m.titled("R&&D build"), nullptr);  // shown literally, no mnemonic
  EXPECT_EQ(m.titled("R&&D build")->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
  EXPECT_EQ(m.titled("Match Charger")->toolTip().toStdString(),
            "Throttle the heaviest processes until the battery stops draining on AC");
}

TEST(TrayMenu, BrightnessRowMovesTheDisplayAndFollowsIt) {
  Menu m;
  QSlider* slider = m.tray->menu()->findChild<QSlider*>();
  ASSERT_NE(slider, nullptr);
  // The slider counts in thousandths: 750 is 75 %, and the 300 set below is a brightness of 0.3.
  EXPECT_EQ(slider->value(), 750);  // the simulated display starts at 75 %
  // Setting the value from code emits the same signal as dragging, so this goes the whole way to
  // the display.
  slider->setValue(300);
  EXPECT_FLOAT_EQ(m.platform.machine().brightness, 0.3F);
  EXPECT_NE(m.w.brightLabel.text.find("30%"), std::string::npos);

  m.platform.machine().brightness = 0.8F;  // changed elsewhere
  m.performed.clear();
  // Two steps: this brings the new brightness into the model, and sync() then moves the slider.
  // The slider's signal fires in that direction too, which is why `performed` is examined
  // afterwards.
  m.w.refreshBrightnessLabel();
  m.tray->sync();
  EXPECT_EQ(slider->value(), 800);
  EXPECT_TRUE(m.performed.empty());  // following the display does not write it back
}

TEST(TrayMenu, LevelsSubmenuSetsAndShowsTheBrightness) {
  Menu m(BrightnessStyle::kLevelsSubmenu);
  QMenu* levels = nullptr;
  for (QAction* a : m.tray->menu()->actions()) {
    // No break, so the last submenu wins: the brightness levels stand below the charger rating,
    // the actuator and Never Slow.
    if (a->menu() != nullptr) levels = a->menu();
  }
  ASSERT_NE(levels, nullptr);
  // Eleven levels from 0 to 100 % in steps of ten, so index 7 is 70 % and index 2 is 20 %.
  ASSERT_EQ(levels->actions().size(), 11);
  levels->actions()[7]->trigger();
  EXPECT_FLOAT_EQ(m.platform.machine().brightness, 0.7F);
  EXPECT_EQ(levels->title().toStdString(), "Display brightness: 70%");
  // Between two levels: 21 % has no entry of its own, so the nearest one, 20 %, must carry the
  // check mark.
  m.platform.machine().brightness = 0.21F;
  m.w.refreshBrightnessLabel();
  m.tray->sync();
  EXPECT_TRUE(levels->actions()[2]->isChecked());
}

TEST(TrayMenu, ChargerRatingSubmenuStoresTheChoiceAndChecksOnlyIt) {
  Menu m;
  QAction* title = m.titled("Charger rating");
  ASSERT_NE(title, nullptr);
  QMenu* ratings = title->menu();
  ASSERT_NE(ratings, nullptr);
  std::vector<std::string> shown;
  for (QAction* a : ratings->actions()) {
    // Hidden entries are passed over, so the list is what a user would see.
    if (a->isVisible()) shown.push_back(a->text().toStdString() + (a->isChecked() ? " [x]" : " [ ]"));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"As reported [x]", "30 W [ ]", "45 W [ ]", "65 W [ ]",
                                             "90 W [ ]", "100 W [ ]", "140 W [ ]"}));
  auto checked = [&] {
    std::vector<std::string> out;
    for (QAction* a : ratings->actions()) {
      if (a->isChecked()) out.push_back(a->text().toStdString());
    }
    return out;
  };
  // The index follows the list above: 0 is "As reported", 3 is "65 W".
  ratings->actions()[3]->trigger();
  EXPECT_EQ(m.performed.back(), "chargerWatts:65");
  // The choice is stored as a number of watts, not as the entry's text.
  EXPECT_EQ(m.platform.machine().settings.at("chargerWatts"), Value(65));
  EXPECT_EQ(checked(), std::vector<std::string>{"65 W"});
  ratings->actions()[0]->trigger();
  EXPECT_EQ(checked(), std::vector<std::string>{"As reported"});
  // "As reported" is the absence of a choice, so the model goes back to no value and not to zero.
  EXPECT_EQ(m.w.chargerWatts, std::nullopt);
}

// Several applications may be checked at once; ticking one stores the rule,
// and the governor keeps the application out of the band at its next tick.
TEST(TrayMenu, NeverSlowSubmenuTogglesEachApplicationOnItsOwn) {
  Menu m;
  // The applications offered come from a pass of the governor; sync() then puts them into the
  // submenu. Without both calls the lookups below would find nothing.
  m.w.updateThrottling();
  m.tray->sync();
  QAction* title = m.titled("Never Slow");
  ASSERT_NE(title, nullptr);
  QMenu* apps = title->menu();
  ASSERT_NE(apps, nullptr);
  // Looks at visible entries with exactly this title, and searches afresh on each call because the
  // entries may be filled anew after a pick.
  const auto named = [&](const char* name) -> QAction* {
    for (QAction* a : apps->actions()) {
      if (a->isVisible() && a->text() == QString::fromUtf8(name)) return a;
    }
    return nullptr;
  };
  const auto checked = [&] {
    std::vector<std::string> out;
    for (QAction* a : apps->actions()) {
      if (a->isVisible() && a->isChecked()) out.push_back(a->text().toStdString());
    }
    return out;
  };
  ASSERT_NE(named("Mail"), nullptr);
  ASSERT_NE(named("Slack"), nullptr);
  EXPECT_TRUE(checked().empty());
  named("Mail")->trigger();
  named("Slack")->trigger();
  EXPECT_EQ(m.performed.back(), "neverSlow:Slack");
  // The check marks are read in menu order, where Slack stands above Mail, while the stored list
  // below has Mail first.
  EXPECT_EQ(checked(), (std::vector<std::string>{"Slack", "Mail"}));
  EXPECT_EQ(m.platform.machine().settings.at("neverSlow"), Value::array({"Mail", "Slack"}));

  // Eco Mode slows the background band at once, so the exemptions show without waiting for a tick.
  m.w.toggleEco();
  EXPECT_FALSE(m.platform.machine().process(430)->background);
  EXPECT_FALSE(m.platform.machine().process(420)->background);
  // A process without an exemption is slowed; otherwise the two checks above would also pass with
  // Eco Mode doing nothing.
  EXPECT_TRUE(m.platform.machine().process(450)->background);

  named("Mail")->trigger();
  EXPECT_EQ(checked(), std::vector<std::string>{"Slack"});
  // Moves the simulated clock on before the next pass, so it counts as a later tick. Process 430,
  // Mail's, then joins the band again.
  m.platform.clock().sleepFor(std::chrono::seconds(1));
  m.w.updateThrottling();
  EXPECT_TRUE(m.platform.machine().process(430)->background);
}

TEST(TrayMenu, ActuatorSubmenuStoresTheChoiceAndGreysTheQuotaWithoutABudget) {
  Menu m;
  QAction* title = m.titled("Match Charger actuator");
  ASSERT_NE(title, nullptr);
  QMenu* choices = title->menu();
  ASSERT_NE(choices, nullptr);
  auto shown = [&] {
    std::vector<std::string> out;
    for (QAction* a : choices->actions()) {
      // Disabled entries are marked here because the test is about greying as well as about the
      // choice.
      out.push_back(a->text().toStdString() + (a->isChecked() ? " [x]" : " [ ]") +
                    (a->isEnabled() ? "" : " (disabled)"));
    }
    return out;
  };
  EXPECT_EQ(shown(), (std::vector<std::string>{"Duty-cycle phases [x]", "CPU quota (smooth) [ ]"}));
  choices->actions()[1]->trigger();
  EXPECT_EQ(m.performed.back(), "matchActuator:quota");
  EXPECT_EQ(m.platform.machine().settings.at("matchActuator"), Value("quota"));
  EXPECT_EQ(shown(), (std::vector<std::string>{"Duty-cycle phases [ ]", "CPU quota (smooth) [x]"}));

  // A non-empty reason tells the application that this machine has no CPU budget. The model takes
  // it up in markMatchActuator(), and sync() greys the entry.
  m.platform.machine().bandWithoutBudget = "lower priority only (no CPU budget here)";
  m.w.markMatchActuator();
  m.tray->sync();
  // Greying does not undo the stored choice: the quota stays checked and no other entry takes its
  // place.
  EXPECT_EQ(shown(), (std::vector<std::string>{"Duty-cycle phases [ ]",
                                               "CPU quota (smooth) [x] (disabled)"}));
}

}  // namespace
}  // namespace ww::qt
