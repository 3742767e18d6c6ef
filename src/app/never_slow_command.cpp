// --never-slow NAME, --allow-slow NAME and --never-slow alone: the user's
// rules that keep an application out of the band whatever it does.
#include <algorithm>

#include "app/commands.h"
#include "app/settings_notice.h"
#include "procs/never_slow.h"
#include "startup/cpu_budget.h"

namespace ww {
namespace {

int cannotSave(CommandContext& ctx) {
  ctx.err << "wattwarden: the rules could not be saved: "
          << settingsNotWritten(ctx.globals.store.get()) << "\n";
  return 1;
}

}  // namespace

int runNeverSlow(CommandContext& ctx, std::optional<std::string_view> name, bool keep) {
  SettingsStore* store = ctx.globals.store.get();
  const std::vector<std::string> rules =
      store != nullptr ? storedNeverSlow(*store) : std::vector<std::string>{};
  if (!name) {
    if (!keep) {
      ctx.err << "wattwarden: --allow-slow takes the display name of an application to let "
                 "Eco Mode and Match Charger slow again, none was given\n";
      return 2;
    }
    for (const std::string& rule : rules) ctx.out << rule << "\n";
    if (rules.empty()) ctx.out << "(none)\n";
    return 0;
  }
  const char* option = keep ? "--never-slow" : "--allow-slow";
  if (const auto error = neverSlowNameError(*name)) {
    ctx.err << "wattwarden: " << option << " takes an application's display name, and "
            << *error << ": \"" << quotedArgument(*name) << "\"\n";
    return 2;
  }
  const std::string wanted(*name);
  const bool has = std::find(rules.begin(), rules.end(), wanted) != rules.end();
  if (keep == has) {
    ctx.out << (keep ? "Never slowed already: " : "No rule to remove: ") << wanted << "\n";
    return 0;
  }
  if (store == nullptr ||
      !storeNeverSlow(*store, keep ? withRule(rules, wanted) : withoutRule(rules, wanted))) {
    return cannotSave(ctx);
  }
  ctx.out << (keep ? "Never slowed: " : "Slowed again like any application: ") << wanted
          << " (a running WattWarden follows within a second)\n";
  return 0;
}

}  // namespace ww
