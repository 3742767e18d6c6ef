// --throttle-pid, --restore-pid, --restore-all and --dump.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/band_journal_notice.h"
#include "app/commands.h"
#include "app/json_output.h"
#include "app/match_actuator.h"
#include "energy/cpu_power_model.h"
#include "procs/eco_candidates.h"
#include "procs/kept_apps.h"
#include "procs/never_slow.h"
#include "procs/process_table.h"
#include "util/format.h"

namespace ww {

int runPidCommand(CommandContext& ctx, int32_t pid, bool on) {
  if (pid < 0) {
    ctx.out << "invalid pid " << pid << ": process ids are never negative; nothing was changed\n";
    return 1;
  }
  const SysResult r = setBackground(ctx.platform.processes(), pid, on);
  ctx.out << "setBackground(" << pid << ", " << (on ? "true" : "false") << ") -> "
          << (r.ok() ? std::string("ok") : "FAILED errno=" + std::to_string(r.error)) << "\n";
  if (on) {
    if (const auto problem = ctx.platform.processes().bandMechanism().journalProblem) {
      ctx.err << "wattwarden: background band: " << bandJournalNotice(*problem) << "\n";
    }
  }
  return r.ok() ? 0 : 1;
}

int runRestoreAll(CommandContext& ctx) {
  ProcessSource& source = ctx.platform.processes();
  // Every process listed leaves the band; the backend changes only those in
  // it (the journal's, those in our groups, an older build's marked ones).
  // Then what earlier runs recorded of processes not listed here, and groups
  // no journal names.
  const ProcessTable table = snapshot(source);
  for (const Proc& p : table) {
    // Only the process listed: a pid taken by another one since is left alone.
    (void)setBackground(source, p.id(), false);
  }
  (void)source.releaseLeftovers(true);
  ctx.out << "cleared background state on " << table.size()
          << " processes (no-op for any not throttled)\n";
  return 0;
}

int runDump(CommandContext& ctx) {
  ProcessSource& source = ctx.platform.processes();
  Workspace& workspace = ctx.platform.workspace();
  const ProcessTable table = snapshot(source);
  const auto front = workspace.frontmost();
  const std::optional<std::string> frontName = front ? front->name : std::nullopt;
  const BandMechanism mechanism = source.bandMechanism();
  const std::string band = mechanism.description;
  const std::optional<std::string> journalNotice =
      mechanism.journalProblem ? std::optional(bandJournalNotice(*mechanism.journalProblem))
                               : std::nullopt;
  const EnergyMeterInfo meter = ctx.platform.energyMeter();
  // The actuator the application would use: the option's for this run, or
  // the stored one.
  MatchActuator chosen = ctx.globals.store ? storedMatchActuator(*ctx.globals.store)
                                           : MatchActuator::kPhases;
  if (const MatchActuatorOption option = matchActuatorOption(ctx.args); option.value) {
    chosen = *option.value;
  }
  const std::string actuator = matchActuatorText(chosen, source.bandQuotaAvailable());
  // What is kept this instant: no grace period is running yet.
  MediaActivity& media = ctx.platform.media();
  const std::optional<std::string> mediaNotice = media.notice();
  MediaMemory memory;
  const KeptSet kept =
      keptApps(table, workspace.running(), mediaNotice ? std::vector<MediaPid>{} : media.active(),
               ctx.globals.REALTIME_KEEP, storedNeverSlow(*ctx.globals.store),
               ctx.platform.clock().now(), memory);
  ProcessTable candidates =
      throttleCandidates(table, workspace, ctx.globals, source.ownPid(), &kept);
  std::sort(candidates.begin(), candidates.end(),
            [](const Proc& a, const Proc& b) { return a.pid < b.pid; });
  if (ctx.json) {
    ctx.out << dumpJson({source.realUid(), table.size(), frontName, band, std::move(candidates),
                         meter, kept.entries, mediaNotice, actuator, journalNotice});
    return 0;
  }
  ctx.out << "processes owned by uid " << source.realUid() << ": " << table.size() << "\n";
  ctx.out << "frontmost (never throttled): " << frontName.value_or("nil") << "\n";
  ctx.out << "background band: " << band << "\n";
  ctx.out << "energy: " << energyMeterText(meter) << "\n";
  ctx.out << "Match Charger actuator: " << actuator << "\n";
  ctx.out << "would throttle: " << candidates.size() << " processes\n\n";
  for (const Proc& p : candidates) {
    ctx.out << format("  %-7d ppid=%-7d ", p.pid, p.ppid) << p.name << "\n";
  }
  // After the lines above: what is never slowed, and why.
  ctx.out << "never slowed: " << kept.entries.size() << "\n";
  for (const KeptEntry& k : kept.entries) {
    ctx.out << format("  %-7d ", k.pid) << (k.name.empty() ? "(no name)" : k.name) << ": "
            << keepReasonText(k.reason) << (k.application ? "" : " (a process of no application)")
            << "\n";
  }
  if (mediaNotice) ctx.out << "media use: " << *mediaNotice << "\n";
  // Last, and only when there are any: candidates that would keep their own
  // group (and get no CPU budget), and why.
  std::vector<std::pair<const Proc*, std::string>> declined;
  for (const Proc& p : candidates) {
    if (auto why = source.bandBudgetDeclined(p.pid)) declined.emplace_back(&p, std::move(*why));
  }
  if (!declined.empty()) {
    ctx.out << "no CPU budget (priority only): " << declined.size() << "\n";
    for (const auto& [p, why] : declined) {
      ctx.out << format("  %-7d ", p->pid) << p->name << ": " << why << "\n";
    }
  }
  if (journalNotice) ctx.out << "band journal: " << *journalNotice << "\n";
  return 0;
}

}  // namespace ww
