// Match Charger's actuator as the user chooses it: the stored setting, the
// launch option and its errors, the menu's choice, and what --dump and
// --menu-dump say runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/match_actuator.h"
#include "app/menu_layout.h"
#include "app/perform_action.h"
#include "app/usage.h"
#include "app/warden.h"
#include "sim_app.h"
#include "sim_world.h"

namespace ww {
namespace {

using testing::SimApp;
using testing::SimWorld;

// Handed to the simulated machine as its reason for having no CPU budget. The menu test searches
// the tooltip for "no CPU budget", so those words must stay in this text.
constexpr const char* kNoBudget = "lower priority only (no CPU budget here)";

// The stored word must match exactly. "Quota" with a capital, an unknown word and a number all
// read as phases, the same as nothing stored, so a damaged setting falls back instead of failing.
TEST(MatchActuatorSetting, OnlyQuotaReadsAsTheQuota) {
  struct Case {
    const char* what;
    std::optional<Value> stored;
    MatchActuator read;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, MatchActuator::kPhases},
      {"\"quota\"", Value("quota"), MatchActuator::kQuota},
      {"\"phases\"", Value("phases"), MatchActuator::kPhases},
      {"another word", Value("smooth"), MatchActuator::kPhases},
      {"capitals", Value("Quota"), MatchActuator::kPhases},
      {"a number", Value(1), MatchActuator::kPhases},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Machine m = sim::defaultMachine();
    // Goes in before the machine is moved into SimApp, because the test reads the actuator
    // straight after construction. With nothing stored the key stays absent rather than holding an
    // empty value.
    if (c.stored) m.settings["matchActuator"] = *c.stored;
    SimApp a(std::move(m));
    EXPECT_EQ(a.w.matchActuator, c.read);
  }
}

TEST(MatchActuatorOption, ABadOrMissingValueIsAnErrorWithStatus2) {
  // The part shared by all the messages. Each case adds its ending and the whole error text is
  // compared, so the final newline counts too.
  const std::string takes = "wattwarden: --match-actuator takes \"phases\" or \"quota\", ";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The option as the last argument has no value: "none was given". An empty string after it is a
  // value, though a wrong one, and is quoted back as "".
  const Case cases[] = {
      {{"--match-actuator"}, takes + "none was given\n"},
      {{"--match", "--match-actuator", "Quota"}, takes + "not \"Quota\"\n"},
      {{"--menu-dump", "--match-actuator", "smooth"}, takes + "not \"smooth\"\n"},
      {{"--dump", "--json", "--match-actuator"}, takes + "none was given\n"},
      {{"--dump", "--match-actuator", ""}, takes + "not \"\"\n"},
  };
  for (const Case& c : cases) {
    SimWorld world;
    EXPECT_EQ(world.run(c.args), 2) << c.args[0];
    EXPECT_EQ(world.err.str(), c.err) << c.args[0];
    EXPECT_EQ(world.out.str(), "") << c.args[0];
  }
  // A command the option does not apply to ignores it.
  SimWorld world;
  // The same word "smooth" that fails with --menu-dump above leaves --power with status 0 and no
  // error text.
  EXPECT_EQ(world.run({"--power", "--match-actuator", "smooth"}), 0);
  EXPECT_EQ(world.err.str(), "");
  EXPECT_NE(usageText().find("\n  --match-actuator A "), std::string::npos);
}

// The line --dump prints and its JSON field, and the menu dump's line.
TEST(MatchActuatorOption, DumpAndMenuDumpSayWhichActuatorRuns) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    std::vector<std::string> option;
    bool budget;
    // The wording shown to the user, which differs from the stored word: "quota" is shown as "CPU
    // quota".
    std::string runs;
  };
  // The reason in brackets appears only when quota was asked for and cannot run. With phases
  // chosen by default, a missing budget is not mentioned.
  const Case cases[] = {
      {"the default", std::nullopt, {}, true, "phases"},
      {"stored", "quota", {}, true, "CPU quota"},
      {"the option wins for the run", "quota", {"--match-actuator", "phases"}, true, "phases"},
      {"the option alone", std::nullopt, {"--match-actuator", "quota"}, true, "CPU quota"},
      {"no budget here", "quota", {}, false, "phases (no CPU budget here)"},
      {"phases without a budget", std::nullopt, {}, false, "phases"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimWorld world;
    if (c.stored) world.machine().settings["matchActuator"] = Value(*c.stored);
    if (!c.budget) world.machine().bandWithoutBudget = kNoBudget;
    // Taken after the case's own setting is written, so the comparison at the end catches anything
    // the three runs below store.
    const Value::Dict before = world.machine().settings;

    std::vector<std::string> args = {"--dump"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    ASSERT_EQ(world.run(args), 0);
    // The newlines at both ends pin the whole line. Without the last one, an expected "phases"
    // would also match "phases (no CPU budget here)". In the JSON check the closing quote does the
    // same job.
    EXPECT_NE(world.out.str().find("\nMatch Charger actuator: " + c.runs + "\n"), std::string::npos)
        << world.out.str();
    args.push_back("--json");
    ASSERT_EQ(world.run(args), 0);
    EXPECT_NE(world.out.str().find("\"match_actuator\":\"" + c.runs + "\""), std::string::npos)
        << world.out.str();

    args = {"--menu-dump"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    ASSERT_EQ(world.run(args), 0);
    // The bracket stands after 30 columns: 22 characters of label and 8 spaces.
    EXPECT_NE(world.out.str().find("\nMatch Charger actuator        [" + c.runs + "]\n"),
              std::string::npos)
        << world.out.str();
    EXPECT_EQ(world.machine().settings, before);  // the option is for the run only
  }
}

TEST(MatchActuatorMenu, TheChoiceIsStoredCheckedAndGreyedWithoutABudget) {
  SimApp a;
  const std::vector<MenuEntry> menu = assembleMenu(a.w);
  // Found by the address of the Warden's own item, so a changed title cannot make the search miss
  // it or pick another submenu.
  const auto sub = std::find_if(menu.begin(), menu.end(), [&](const MenuEntry& e) {
    return e.kind == MenuEntry::Kind::kSubmenu && e.item == &a.w.matchActuatorItem;
  });
  ASSERT_NE(sub, menu.end());
  ASSERT_EQ(sub->children.size(), 2U);
  EXPECT_EQ(sub->children[0].title, "Duty-cycle phases");
  EXPECT_EQ(sub->children[1].title, "CPU quota (smooth)");
  EXPECT_TRUE(sub->children[0].checked);
  EXPECT_FALSE(sub->children[1].checked);
  EXPECT_TRUE(sub->children[1].enabled);

  // The menu is not assembled again after this. The check marks read through the old entry must
  // still change, so its children have to show the live items and not copies made at assembly.
  EXPECT_TRUE(performAction(a.w, sub->children[1].action));
  EXPECT_EQ(a.w.matchActuator, MatchActuator::kQuota);
  EXPECT_EQ(*a.platform.machine().settings["matchActuator"].asString(), "quota");
  EXPECT_FALSE(sub->children[0].checked);
  EXPECT_TRUE(sub->children[1].checked);
  EXPECT_TRUE(performAction(a.w, MatchActuatorChoice{MatchActuator::kPhases}));
  EXPECT_EQ(*a.platform.machine().settings["matchActuator"].asString(), "phases");
  EXPECT_TRUE(sub->children[0].checked);

  // A second application, because the missing budget has to be in the machine before start-up. Its
  // menu is assembled only for the effect on the Warden's choices, and the returned entries are
  // dropped.
  sim::Machine m = sim::defaultMachine();
  m.bandWithoutBudget = kNoBudget;
  SimApp none(std::move(m));
  (void)assembleMenu(none.w);
  // Index 1 is the quota choice, in the same order as the children checked above.
  EXPECT_FALSE(none.w.matchActuatorChoices[1].enabled);
  EXPECT_NE(none.w.matchActuatorChoices[1].tooltip.find("no CPU budget"), std::string::npos);
}

}  // namespace
}  // namespace ww
