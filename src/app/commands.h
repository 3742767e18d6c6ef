// The diagnostic commands. Each returns the process's exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/command_context.h"

namespace ww {

// --power, --dump and --live print one JSON object (--live: one per line)
// when ctx.json is set.
int runPowerReport(CommandContext& ctx);                       // --power
int runPidCommand(CommandContext& ctx, int32_t pid, bool on);  // --throttle-pid / --restore-pid
int runRestoreAll(CommandContext& ctx);                        // --restore-all
int runDump(CommandContext& ctx);                              // --dump
int runLiveTable(CommandContext& ctx);                         // --live
int runCalibrateCommand(CommandContext& ctx);                  // --calibrate
int runMenuDump(CommandContext& ctx);                          // --menu-dump [--eco] [--match]
// --cpu-budget PERCENT; `value` is absent when the option is the last argument.
int runCpuBudget(CommandContext& ctx, std::optional<std::string_view> value);
// --charger-watts W | reported; `value` is absent when the option is the last argument.
int runChargerWatts(CommandContext& ctx, std::optional<std::string_view> value);
// --never-slow NAME (keep) or --allow-slow NAME; --never-slow without a name
// lists the rules. `name` is absent when no name follows the option.
int runNeverSlow(CommandContext& ctx, std::optional<std::string_view> name, bool keep);
// --history [--since SPAN] [--summary] [--json | --csv]; status 2 for a bad
// span.
int runHistory(CommandContext& ctx);

}  // namespace ww
