// --menu-dump [--eco] [--match] [--match-actuator phases|quota]: the menu as text, after the controller has
// run its update steps twice in dry run. Changes no process and no setting.
#include <algorithm>
#include <chrono>
#include <string>

#include "app/commands.h"
#include "app/match_actuator.h"
#include "app/warden.h"
#include "util/format.h"

namespace ww {
namespace {

constexpr Duration kPause = std::chrono::seconds(3);

bool hasArg(const std::vector<std::string>& args, std::string_view arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

// A switch line: the label padded to 30 columns, then the state in brackets.
std::string switchLine(const char* label, bool on) {
  return format("%-30s[%s]", label, on ? "on" : "off");
}

}  // namespace

int runMenuDump(CommandContext& ctx) {
  Warden w(ctx.platform, ctx.globals);
  w.dryRun = true;
  // The switches only turn a mode on, and only for this run.
  if (hasArg(ctx.args, "--eco")) w.eco = true;
  if (hasArg(ctx.args, "--match")) w.matchCharger = true;
  // Checked by the dispatch.
  if (const MatchActuatorOption option = matchActuatorOption(ctx.args); option.value) {
    w.matchActuator = *option.value;
  }

  w.updateThrottling();
  w.updatePower();
  ctx.platform.clock().sleepFor(kPause);
  w.updatePower();
  w.updateThrottling();

  std::ostream& out = ctx.out;
  out << switchLine("Eco Mode", w.eco) << "\n";
  out << switchLine("Match Charger", w.matchCharger) << "\n";
  out << format("%-30s[%s]", "Match Charger actuator",
                matchActuatorText(w.matchActuator,
                                  ctx.platform.processes().bandQuotaAvailable())
                    .c_str())
      << "\n";
  out << "--\n";
  for (const MenuItem* item : {&w.battItem, &w.adapterItem, &w.timeItem, &w.drawItem}) {
    if (!item->hidden) out << item->title << "\n";
  }
  if (ctx.globals.dsGet && ctx.globals.dsSet) {
    out << "--\n";
    w.refreshBrightnessLabel();
    out << w.brightLabel.text << "\n";
    out << "[" << w.screenOffItem.title << "]\n";
    if (!w.breakEvenItem.title.empty()) out << w.breakEvenItem.title << "\n";
  }
  if (!w.liveItem.hidden) out << "--\n" << w.liveItem.title << "\n";
  out << "--\n" << w.topHeader.title << "\n";
  for (const MenuItem& row : w.topItems) {
    if (!row.hidden) out << row.attributedTitle.value_or(row.title) << "\n";
  }
  out << w.energyItem.title << "\n";
  out << "--\n" << w.statsItem.title << "\n" << w.listItem.title << "\n";
  const bool loginEnabled = ctx.platform.loginItems().status() == LoginItemStatus::kEnabled;
  out << "--\n" << w.historyItem.title << "\n";
  out << switchLine(w.historyRecordItem.title.c_str(),
                  w.historyWanted && !hasArg(ctx.args, "--no-history")) << "\n";
  out << switchLine("Launch at Login", loginEnabled) << "\n";
  out << "Quit (restores all apps)\n";
  // The Never Slow submenu once the user has a rule, after the lines above:
  // its choices, a check on each rule.
  const bool anyRule = std::any_of(w.neverSlowChoices.begin(), w.neverSlowChoices.end(),
                                   [](const MenuItem& c) { return !c.hidden && c.checked; });
  if (anyRule) {
    out << "--\n" << w.neverSlowItem.title << "\n";
    for (const MenuItem& choice : w.neverSlowChoices) {
      if (!choice.hidden) out << (choice.checked ? "  [x] " : "  [ ] ") << choice.title << "\n";
    }
  }
  return 0;
}

}  // namespace ww
