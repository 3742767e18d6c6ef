// --cpu-budget PERCENT: stores the background band's CPU budget for the
// runs that start after it.
#include "app/commands.h"
#include "app/settings_notice.h"
#include "startup/cpu_budget.h"

namespace ww {

int runCpuBudget(CommandContext& ctx, std::optional<std::string_view> value) {
  constexpr const char* kTakes =
      "wattwarden: --cpu-budget takes a whole percentage of one CPU from 1 to 100";
  if (!value) {
    ctx.err << kTakes << ", none was given\n";
    return 2;
  }
  const std::optional<int> percent = parseCpuBudget(*value);
  if (!percent) {
    ctx.err << kTakes << ", not \"" << quotedArgument(*value) << "\"\n";
    return 2;
  }
  SettingsStore* store = ctx.globals.store.get();
  if (store == nullptr || !store->set(kCpuBudgetKey, Value(*percent))) {
    ctx.err << "wattwarden: the CPU budget could not be saved: " << settingsNotWritten(store)
            << "\n";
    return 1;
  }
  ctx.out << "CPU budget of the background band: " << *percent
          << "% of one CPU per application (from the next start)\n";
  return 0;
}

}  // namespace ww
