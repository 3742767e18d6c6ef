#include "app/dispatch.h"

#include <algorithm>

#include "app/band_journal_notice.h"
#include "app/commands.h"
#include "app/settings_notice.h"
#include "app/match_actuator.h"
#include "app/usage.h"
#include "energy/cpu_power_model.h"

namespace ww {
namespace {

bool has(const std::vector<std::string>& args, std::string_view option) {
  return std::find(args.begin(), args.end(), option) != args.end();
}

// The band's settings for a command that changes processes.
void configureForCommand(CommandContext& ctx) {
  ctx.platform.processes().configureBand({ctx.globals.cpuBudgetPercent, BandHolder::kCommand});
}

// The application's start: its band settings, then the release of what an
// application that ended without restoring (a crash, a kill) left in the
// band, before its first tick; a notice when the band cannot cap CPU here.
int runApplication(CommandContext& ctx) {
  ProcessSource& source = ctx.platform.processes();
  source.configureBand({ctx.globals.cpuBudgetPercent, BandHolder::kApplication});
  (void)source.releaseLeftovers(false);
  const BandMechanism mechanism = source.bandMechanism();
  if (!mechanism.capsCpu) {
    ctx.err << "wattwarden: background band: " << mechanism.description << "\n";
  }
  if (const auto notice = unsavedSettingsNotice(ctx.globals.store.get())) ctx.err << *notice << "\n";
  if (mechanism.journalProblem) {
    ctx.err << "wattwarden: background band: " << bandJournalNotice(*mechanism.journalProblem)
            << "\n";
  }
  return ctx.application();
}

// "--match-actuator" with a value that is not one: the error, and true.
bool badMatchActuator(CommandContext& ctx) {
  const MatchActuatorOption option = matchActuatorOption(ctx.args);
  if (!option.given || option.value) return false;
  ctx.err << option.error << "\n";
  return true;
}

int notInThisBuild(CommandContext& ctx, std::string_view what) {
  ctx.err << "wattwarden: " << what << " is not available in this build\n";
  return 2;
}

}  // namespace

std::optional<int32_t> parsePid(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

int dispatch(CommandContext& ctx) {
  const auto& args = ctx.args;
  // Every command and the application estimate with the model learned here.
  if (ctx.globals.store) ctx.platform.useCpuPowerModel(loadCpuPowerModel(*ctx.globals.store));
  // A switch like --eco: it changes how --power, --dump and --live print and
  // means nothing to the rest.
  if (has(args, "--json")) ctx.json = true;
  if (has(args, "--restore-all")) {
    configureForCommand(ctx);
    return runRestoreAll(ctx);
  }

  const auto pidOption = std::find_if(args.begin(), args.end(), [](const std::string& a) {
    return a == "--throttle-pid" || a == "--restore-pid";
  });
  if (pidOption != args.end() && pidOption + 1 != args.end()) {
    if (auto pid = parsePid(*(pidOption + 1))) {
      configureForCommand(ctx);
      return runPidCommand(ctx, *pid, *pidOption == "--throttle-pid");
    }
  }

  const auto budget = std::find(args.begin(), args.end(), "--cpu-budget");
  if (budget != args.end()) {
    return runCpuBudget(ctx, budget + 1 != args.end()
                                 ? std::optional<std::string_view>(*(budget + 1))
                                 : std::nullopt);
  }

  const auto charger = std::find(args.begin(), args.end(), "--charger-watts");
  if (charger != args.end()) {
    return runChargerWatts(ctx, charger + 1 != args.end()
                                    ? std::optional<std::string_view>(*(charger + 1))
                                    : std::nullopt);
  }

  // A name follows unless the option ends the line or another option does.
  for (const char* option : {"--never-slow", "--allow-slow"}) {
    const auto rule = std::find(args.begin(), args.end(), option);
    if (rule == args.end()) continue;
    const bool named = rule + 1 != args.end() && !(rule + 1)->starts_with("--");
    return runNeverSlow(ctx, named ? std::optional<std::string_view>(*(rule + 1)) : std::nullopt,
                        *rule == "--never-slow");
  }

  if (has(args, "--history")) return runHistory(ctx);
  if (has(args, "--power")) return runPowerReport(ctx);
  if (has(args, "--live")) return runLiveTable(ctx);
  if (has(args, "--calibrate")) return runCalibrateCommand(ctx);
  if (has(args, "--menu-dump")) {
    if (badMatchActuator(ctx)) return 2;
    return runMenuDump(ctx);
  }
  if (has(args, "--dump")) {
    if (badMatchActuator(ctx)) return 2;
    configureForCommand(ctx);  // so the band's line shows this user's budget
    return runDump(ctx);
  }
  if (has(args, "--help") || has(args, "-h")) {
    ctx.out << usageText();
    return 0;
  }
  if (has(args, "--version")) {
    ctx.out << "wattwarden " << WW_VERSION << "\n";
    return 0;
  }
  if (badMatchActuator(ctx)) return 2;
  if (ctx.application) return runApplication(ctx);
  return notInThisBuild(ctx, "the menu-bar application");
}

}  // namespace ww
