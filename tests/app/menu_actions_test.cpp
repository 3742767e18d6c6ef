/*
 * Drives a Warden on a simulated machine and checks the menu it lays out, its mode switches,
 * quitting and the login item, then the Linux system log on its own. The tests call the Warden's
 * methods directly and compare its fields and menu items with what reached the stored settings and
 * the simulated processes. Each test builds its own App, so no mode or setting carries over from
 * one to the next.
 */
#include <gtest/gtest.h>

#include "app/menu_layout.h"
#include "app/warden.h"
#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

struct App {
  explicit App(sim::Machine m = sim::defaultMachine())
      : platform(std::move(m)), g(startUp(platform)), w(platform, g) {
    // The tests read the icon through w.status->image, so a status item has to exist before a mode
    // is switched.
    w.status = StatusItem{};
  }
  // Empty when the key was never stored. A comparison with false therefore also proves that the
  // key was written, not just that the mode is off.
  std::optional<bool> stored(const char* key) {
    auto v = g.store->object(key);
    return v ? v->asBool() : std::nullopt;
  }
  // Looks at the simulated processes themselves and not at the Warden's throttled set, so a
  // restore that only cleared the set would be noticed.
  bool anyInBackground() {
    for (const auto& p : platform.machine().processes) {
      if (p.background) return true;
    }
    return false;
  }
  // The order of these three members matters. They are initialised in the order declared, and the
  // Warden is built from the platform and the globals; destruction runs in reverse, so the Warden
  // goes first.
  sim::SimPlatform platform;
  Globals g;
  Warden w;
};

// Flattens the menu into one string per entry, so that order, titles and state are compared at
// once. A submenu shows its number of children, as in "Charger rating >8", and a key equivalent
// follows a caret, as in "Eco Mode ^e". Check marks are not included.
std::vector<std::string> describe(const std::vector<MenuEntry>& menu) {
  std::vector<std::string> out;
  for (const MenuEntry& e : menu) {
    switch (e.kind) {
      case MenuEntry::Kind::kSeparator: out.push_back("--"); break;
      case MenuEntry::Kind::kBrightnessRow: out.push_back("[brightness row]"); break;
      case MenuEntry::Kind::kSubmenu:
        out.push_back(e.item->title + " >" + std::to_string(e.children.size()));
        break;
      case MenuEntry::Kind::kItem:
        out.push_back(e.item->title + (e.item->enabled ? "" : " (disabled)") +
                      (e.item->keyEquivalent.empty() ? "" : " ^" + e.item->keyEquivalent));
        break;
    }
  }
  return out;
}

TEST(MenuLayout, ThirtyOneEntriesWithBrightnessControlInTheirOrder) {
  App a;
  // Changed after the Warden is built, so the check mark expected below is right only if the
  // status is read again when the menu is assembled.
  a.platform.machine().loginStatus = LoginItemStatus::kEnabled;
  const auto menu = assembleMenu(a.w);
  // No update is called before the menu is assembled, so the reading lines still hold their
  // placeholder: an ellipsis or an empty title, disabled.
  const std::vector<std::string> expected = {
      "Eco Mode ^e", "Match Charger ^m", "Charger rating >8", "Match Charger actuator >2",
      "Never Slow >16", "--",
      "\u2026 (disabled)", "\u2026 (disabled)", "\u2026 (disabled)", "\u2026 (disabled)",
      "\u2026 (disabled)", "--", "[brightness row]", "Screen off",
      "Calibrate display power\u2026", " (disabled)", "--", "\u2026 (disabled)",
      " (disabled)", " (disabled)", " (disabled)", "\u2026 (disabled)", "--",
      "\u2026 (disabled)", "\u2026 (disabled)", "--", "Power History\u2026", "Record Power History", "Launch at Login", "--",
      "Quit (restores all apps) ^q"};
  EXPECT_EQ(describe(menu), expected);
  EXPECT_EQ(menu[4].item, &a.w.neverSlowItem);
  EXPECT_FALSE(menu[4].exclusive);  // each application is a switch of its own
  EXPECT_TRUE(menu[2].exclusive);
  EXPECT_TRUE(menu[3].exclusive);
  EXPECT_EQ(menu[6].item, &a.w.battItem);
  EXPECT_EQ(menu[7].item, &a.w.adapterItem);
  EXPECT_EQ(menu[8].item, &a.w.timeItem);
  EXPECT_EQ(menu[10].item, &a.w.liveItem);
  EXPECT_EQ(menu[21].item, &a.w.energyItem);  // right after the three top rows
  EXPECT_EQ(a.w.matchItem.tooltip,
            "Throttle the heaviest processes until the battery stops draining on AC");
  EXPECT_TRUE(a.w.loginItem.checked);
  EXPECT_EQ(a.w.brightSlider.action, MenuAction{MenuCommand::kBrightnessChanged});
  EXPECT_TRUE(a.w.brightSlider.continuous);
  EXPECT_EQ(a.w.quitItem.action, MenuAction{MenuCommand::kQuit});
}

TEST(MenuLayout, TwentySixEntriesWithoutBrightnessControl) {
  sim::Machine m = sim::defaultMachine();
  m.brightnessControl = false;
  App a(std::move(m));
  const auto menu = assembleMenu(a.w);
  // Five fewer than the 31 above: the brightness row, Screen off, calibration, the break-even line
  // and the separator that closes the block.
  EXPECT_EQ(menu.size(), 26U);
  for (const MenuEntry& e : menu) {
    EXPECT_NE(e.kind, MenuEntry::Kind::kBrightnessRow);
    if (e.item != nullptr) {
      EXPECT_NE(e.item, &a.w.screenOffItem);
      EXPECT_NE(e.item, &a.w.calibItem);
      EXPECT_NE(e.item, &a.w.breakEvenItem);
    }
  }
  EXPECT_FALSE(a.w.loginItem.checked);
}

TEST(ModeActions, EcoThenMatchThenMatchAgain) {
  App a;
  a.w.toggleEco();
  EXPECT_TRUE(a.w.eco);
  EXPECT_TRUE(a.w.ecoItem.checked);
  EXPECT_EQ(a.w.status->image, "leaf.fill");
  EXPECT_EQ(a.stored("ecoMode"), true);
  EXPECT_EQ(a.stored("matchCharger"), false);
  EXPECT_FALSE(a.w.throttled.empty());
  // Kept from before the switch, to show that Match Charger takes over exactly the processes Eco
  // Mode had throttled.
  const PidSet ecoThrottled = a.w.throttled.pids();

  a.w.toggleMatch();  // Eco goes off without handing its processes back here
  EXPECT_FALSE(a.w.eco);
  EXPECT_FALSE(a.w.ecoItem.checked);
  EXPECT_TRUE(a.w.matchCharger);
  EXPECT_TRUE(a.w.matchItem.checked);
  EXPECT_EQ(a.w.status->image, "gauge.with.dots.needle.bottom.50percent");
  EXPECT_EQ(a.stored("ecoMode"), false);
  EXPECT_EQ(a.stored("matchCharger"), true);
  EXPECT_EQ(a.w.throttled.pids(), ecoThrottled);

  a.w.toggleMatch();  // off: the duty set is released and everything restored
  EXPECT_FALSE(a.w.matchCharger);
  EXPECT_TRUE(a.w.throttled.empty());
  EXPECT_FALSE(a.anyInBackground());
  EXPECT_EQ(a.w.dutyState.duty, 0.0);
  EXPECT_EQ(a.w.status->image, "bolt.fill");
  EXPECT_EQ(a.stored("matchCharger"), false);
}

TEST(ModeActions, EcoOffRestoresEverything) {
  App a;
  a.w.toggleEco();
  // Without a process in the background here, the checks after the second toggle would pass with
  // nothing restored.
  ASSERT_TRUE(a.anyInBackground());
  a.w.toggleEco();
  EXPECT_FALSE(a.w.eco);
  EXPECT_TRUE(a.w.throttled.empty());
  EXPECT_FALSE(a.anyInBackground());
  EXPECT_EQ(a.stored("ecoMode"), false);
  EXPECT_EQ(a.stored("matchCharger"), false);
  EXPECT_EQ(a.w.listItem.title, "Idle \u2014 nothing throttled");
}

TEST(ModeActions, QuitRestoresThenAsksTheHostToEnd) {
  App a;
  bool ended = false;
  bool restoredFirst = false;
  // The state is sampled inside the callback because the order is what matters. A check after
  // quit() returns would also pass if the processes were restored only after the host had been
  // asked to end.
  a.w.setTerminateRequest([&] {
    ended = true;
    restoredFirst = !a.anyInBackground();
  });
  a.w.toggleEco();
  ASSERT_TRUE(a.anyInBackground());
  a.w.quit();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(restoredFirst);
}

}  // namespace
}  // namespace ww

namespace ww {
namespace {

TEST(LoginAction, SwitchesTheServiceAndLogsAFailureLiterally) {
  App a;
  a.w.toggleLogin();
  EXPECT_EQ(a.platform.machine().loginStatus, LoginItemStatus::kEnabled);
  EXPECT_TRUE(a.w.loginItem.checked);
  a.w.toggleLogin();
  EXPECT_EQ(a.platform.machine().loginStatus, LoginItemStatus::kNotRegistered);
  EXPECT_FALSE(a.w.loginItem.checked);

  // Awaiting approval: choosing the item registers again; the check mark
  // follows the real status, which the failure leaves unchanged.
  a.platform.machine().loginStatus = LoginItemStatus::kRequiresApproval;
  // The percent signs would be altered or misread if the message were ever used as a format
  // string, so the exact text must come out.
  a.platform.machine().loginError = "Operation not permitted (100% refused, %s %n)";
  a.w.toggleLogin();
  EXPECT_FALSE(a.w.loginItem.checked);
  // Exactly one line also shows that the two successful toggles before it logged nothing. It is an
  // assertion because the next check reads the first line.
  ASSERT_EQ(a.platform.machine().logLines.size(), 1U);
  EXPECT_EQ(a.platform.machine().logLines[0],
            "WattWarden login item: Operation not permitted (100% refused, %s %n)");
}

}  // namespace
}  // namespace ww

#include "platform/linux/linux_platform.h"

namespace ww {
namespace {

// The real Linux log has to keep "%s" and "%n" as plain characters too, and it ends the line
// itself: the text is passed without a newline and captured with one.
TEST(LinuxSystemLog, WritesTheLineLiterallyToStandardError) {
  auto platform = lnx::makeLinuxPlatform();
  ::testing::internal::CaptureStderr();
  platform->systemLog().write("WattWarden login item: 50% done %s %n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WattWarden login item: 50% done %s %n\n");
}

}  // namespace
}  // namespace ww
