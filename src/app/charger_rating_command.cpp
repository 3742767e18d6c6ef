// --charger-watts W | reported: stores the charger's rating for machines
// that do not report it, or goes back to the reported rating.
#include "app/charger_rating.h"
#include "app/commands.h"
#include "app/settings_notice.h"
#include "startup/cpu_budget.h"

namespace ww {

int runChargerWatts(CommandContext& ctx, std::optional<std::string_view> value) {
  constexpr const char* kTakes =
      "wattwarden: --charger-watts takes the charger's rating in whole watts from 5 to 240, "
      "or \"reported\"";
  if (!value) {
    ctx.err << kTakes << ", none was given\n";
    return 2;
  }
  std::optional<int> watts;
  if (*value != kChargerWattsReported) {
    watts = parseChargerWatts(*value);
    if (!watts) {
      ctx.err << kTakes << ", not \"" << quotedArgument(*value) << "\"\n";
      return 2;
    }
  }
  SettingsStore* store = ctx.globals.store.get();
  if (store == nullptr || !storeChargerWatts(*store, watts)) {
    ctx.err << "wattwarden: the charger rating could not be saved: " << settingsNotWritten(store)
            << "\n";
    return 1;
  }
  if (watts) {
    ctx.out << "Charger rating: " << *watts
            << " W, used while the machine reports no rating of its own";
  } else {
    ctx.out << "Charger rating: as the machine reports it";
  }
  ctx.out << " (a running WattWarden applies it from its next start)\n";
  return 0;
}

}  // namespace ww
