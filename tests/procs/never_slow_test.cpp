#include "procs/never_slow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/dispatch.h"
#include "app/menu_layout.h"
#include "app/perform_action.h"
#include "app/warden.h"
#include "linux_test_support.h"
#include "platform/linux/linux_platform.h"
#include "sim_app.h"
#include "sim_world.h"

namespace ww {
namespace {

using testing::SimApp;
using testing::SimWorld;
namespace fs = std::filesystem;

std::vector<std::string> rulesOf(sim::Machine& m) {
  const auto it = m.settings.find(kNeverSlowKey);
  if (it == m.settings.end()) return {};
  return neverSlowFromValue(it->second);
}

TEST(NeverSlowCommand, AddRemoveListAndBadNames) {
  const std::string tooLong(256, 'a');
  const struct Case {
    const char* what;
    std::vector<std::string> before;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> after;
    std::string out;  // exact, or empty to require none
    std::string err;  // a part of the message, or empty to require none
  } cases[] = {
      {"add", {}, {"--never-slow", "Firefox"}, 0, {"Firefox"},
       "Never slowed: Firefox (a running WattWarden follows within a second)\n", ""},
      {"add a second, in order", {"Firefox"}, {"--never-slow", "VLC media player"}, 0,
       {"Firefox", "VLC media player"},
       "Never slowed: VLC media player (a running WattWarden follows within a second)\n", ""},
      {"add one that is there", {"Firefox"}, {"--never-slow", "Firefox"}, 0, {"Firefox"},
       "Never slowed already: Firefox\n", ""},
      {"remove", {"Firefox", "Zoom"}, {"--allow-slow", "Firefox"}, 0, {"Zoom"},
       "Slowed again like any application: Firefox (a running WattWarden follows within a "
       "second)\n",
       ""},
      {"remove one that is not there", {"Zoom"}, {"--allow-slow", "zoom"}, 0, {"Zoom"},
       "No rule to remove: zoom\n", ""},
      {"list", {"Firefox", "Zoom"}, {"--never-slow"}, 0, {"Firefox", "Zoom"}, "Firefox\nZoom\n",
       ""},
      {"list with another option after it", {"Zoom"}, {"--never-slow", "--json"}, 0, {"Zoom"},
       "Zoom\n", ""},
      {"list when empty", {}, {"--never-slow"}, 0, {}, "(none)\n", ""},
      {"non-ASCII is fine", {}, {"--never-slow", "Lecteur multimédia VLC"}, 0,
       {"Lecteur multimédia VLC"},
       "Never slowed: Lecteur multimédia VLC (a running WattWarden follows within a second)\n",
       ""},
      {"an empty name", {"Zoom"}, {"--never-slow", ""}, 2, {"Zoom"}, "", "cannot be empty"},
      {"a control character", {}, {"--never-slow", "Fire\tfox"}, 2, {}, "",
       "cannot hold control characters"},
      {"not UTF-8", {}, {"--never-slow", "Fire\xFF"}, 2, {}, "", "valid UTF-8"},
      {"too long", {}, {"--never-slow", tooLong}, 2, {}, "", "at most 255 bytes"},
      {"255 bytes is enough", {}, {"--never-slow", std::string(255, 'a')}, 0,
       {std::string(255, 'a')}, "", ""},
      {"remove without a name", {"Zoom"}, {"--allow-slow"}, 2, {"Zoom"}, "", "none was given"},
      {"remove a bad name", {"Zoom"}, {"--allow-slow", "\n"}, 2, {"Zoom"}, "",
       "--allow-slow takes an application's display name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimWorld w;
    if (!c.before.empty()) {
      ASSERT_TRUE(storeNeverSlow(*startUp(w.platform).store, c.before));
    }
    EXPECT_EQ(w.run(c.args), c.status);
    EXPECT_EQ(rulesOf(w.machine()), c.after);
    if (!c.out.empty()) {
      EXPECT_EQ(w.out.str(), c.out);
    }
    if (c.status == 2) {
      EXPECT_EQ(w.out.str(), "");
    }
    if (c.err.empty()) {
      EXPECT_EQ(w.err.str(), "");
    } else {
      EXPECT_NE(w.err.str().find(c.err), std::string::npos) << w.err.str();
      EXPECT_EQ(w.err.str().rfind("wattwarden: ", 0), 0U) << w.err.str();
    }
  }
}

TEST(NeverSlowCommand, AStoreThatCannotKeepItSaysSoWithStatusOne) {
  SimWorld w;
  w.machine().settingsReadOnly = true;
  EXPECT_EQ(w.run({"--never-slow", "Firefox"}), 1);
  EXPECT_NE(w.err.str().find("could not be saved"), std::string::npos);
  EXPECT_TRUE(rulesOf(w.machine()).empty());
}

TEST(NeverSlowSetting, StoredEntriesThatAreNoNamesArePassedOver) {
  const Value stored = Value::array({"Firefox", 3, "", "Firefox", "Zoom", Value::array({"x"})});
  EXPECT_EQ(neverSlowFromValue(stored), (std::vector<std::string>{"Firefox", "Zoom"}));
  EXPECT_TRUE(neverSlowFromValue(Value("Firefox")).empty());
}

// The rules in the JSON settings file: the command of one run writes them,
// the program's next start reads them.
TEST(NeverSlowSetting, SurvivesARestartInTheSettingsFile) {
  testenv::ScratchDir scratch;
  testenv::ScopedEnv config("XDG_CONFIG_HOME", (scratch.path() / "config").string());
  const auto run = [](std::vector<std::string> args, std::string& out) {
    auto platform = lnx::makeLinuxPlatform();
    const Globals g = startUp(*platform);
    args.insert(args.begin(), "wattwarden");
    std::ostringstream o, e;
    CommandContext ctx{*platform, g, args, o, e};
    const int status = dispatch(ctx);
    out = o.str();
    return status;
  };
  std::string out;
  ASSERT_EQ(run({"--never-slow", "Firefox"}, out), 0);
  ASSERT_EQ(run({"--never-slow", "Zoom Workplace"}, out), 0);
  ASSERT_EQ(run({"--allow-slow", "Firefox"}, out), 0);
  ASSERT_EQ(run({"--never-slow"}, out), 0);
  EXPECT_EQ(out, "Zoom Workplace\n");
  auto platform = lnx::makeLinuxPlatform();
  const Globals g = startUp(*platform);
  EXPECT_EQ(storedNeverSlow(*g.store), std::vector<std::string>{"Zoom Workplace"});
}

// The default laptop runs Safari (front), Slack, Mail, Spotify, Terminal
// and Finder as regular applications.
TEST(NeverSlowMenu, ListsTheRunningApplicationsAndTheRulesWithAChecksEach) {
  SimApp a;
  ASSERT_TRUE(storeNeverSlow(*a.g.store, {"Mail", "Zoom"}));
  a.w.updateThrottling();
  std::vector<std::string> shown;
  std::vector<std::string> checked;
  for (const MenuItem& choice : a.w.neverSlowChoices) {
    if (choice.hidden) continue;
    shown.push_back(choice.title);
    if (choice.checked) checked.push_back(choice.title);
    EXPECT_TRUE(choice.checkable);
    EXPECT_EQ(choice.action, MenuAction{NeverSlowChoice{choice.title}});
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Finder", "Safari", "Slack", "Mail", "Spotify",
                                             "Terminal", "Zoom"}));
  EXPECT_EQ(checked, (std::vector<std::string>{"Mail", "Zoom"}));
}

TEST(NeverSlowMenu, NothingToListShowsOneDisabledLine) {
  sim::Machine m = sim::defaultMachine();
  m.apps.clear();
  SimApp a(std::move(m));
  a.w.updateThrottling();
  EXPECT_FALSE(a.w.neverSlowChoices[0].hidden);
  EXPECT_FALSE(a.w.neverSlowChoices[0].enabled);
  EXPECT_FALSE(hasAction(a.w.neverSlowChoices[0].action));
  for (size_t i = 1; i < a.w.neverSlowChoices.size(); ++i) {
    EXPECT_TRUE(a.w.neverSlowChoices[i].hidden);
  }
}

// Ticking Mail in the menu keeps it out of Eco Mode's band from the next
// tick; ticking it again lets it be slowed again.
TEST(NeverSlowMenu, TickingTogglesTheRuleStoredAtOnceInForceAtTheNextTick) {
  SimApp a;
  a.w.toggleEco();
  const auto mailInBand = [&] { return a.platform.machine().process(430)->background; };
  ASSERT_TRUE(mailInBand());
  const auto mailChoice = [&]() -> MenuItem& {
    for (MenuItem& c : a.w.neverSlowChoices) {
      if (c.title == "Mail") return c;
    }
    ADD_FAILURE() << "no Mail choice";
    return a.w.neverSlowChoices[0];
  };
  ASSERT_TRUE(performAction(a.w, mailChoice().action));
  EXPECT_EQ(rulesOf(a.platform.machine()), std::vector<std::string>{"Mail"});
  EXPECT_TRUE(mailChoice().checked);
  a.platform.clock().sleepFor(std::chrono::seconds(1));
  a.w.updateThrottling();
  EXPECT_FALSE(mailInBand());
  const auto dumped = [&] {
    SimWorld w(a.platform.machine());
    w.run({"--menu-dump"});
    return w.out.str();
  };
  EXPECT_NE(dumped().find("--\nNever Slow\n  [ ] Finder\n  [ ] Safari\n  [ ] Slack\n  [x] Mail\n"),
            std::string::npos)
      << dumped();

  ASSERT_TRUE(performAction(a.w, mailChoice().action));
  EXPECT_TRUE(rulesOf(a.platform.machine()).empty());
  EXPECT_FALSE(mailChoice().checked);
  a.platform.clock().sleepFor(std::chrono::seconds(1));
  a.w.updateThrottling();
  EXPECT_TRUE(mailInBand());
  EXPECT_EQ(dumped().find("Never Slow"), std::string::npos);  // no rule, no block
}

TEST(NeverSlowMenu, ASubmenuOfSwitchesAfterTheChargerRatingAndTheActuator) {
  SimApp a;
  const auto menu = assembleMenu(a.w);
  ASSERT_EQ(menu[4].kind, MenuEntry::Kind::kSubmenu);
  EXPECT_EQ(menu[4].item->title, "Never Slow");
  EXPECT_EQ(menu[4].children.size(), Warden::kNeverSlowSlots);
  EXPECT_FALSE(menu[4].exclusive);
}

}  // namespace
}  // namespace ww
