// The CPU budget through the user's systemd manager, the sanctioned and
// unprivileged way on desktops that start each application in a unit of its
// own (app-….scope, app-…@….service in app.slice). The manager owns the
// cgroups; we only ask it, with runtime properties that vanish when the
// manager ends.
//
// - A process that owns its unit (every other process of the unit descends
//   from it: the application itself) budgets the whole unit:
//   SetUnitProperties(runtime) CPUQuotaPerSecUSec and CPUWeight=idle. The
//   unit keeps the budget while any of its processes is in the band and gets
//   its earlier values back when the last one leaves.
// - A process that shares its unit with others (a compiler inside a
//   terminal's scope) gets a transient scope of its own, started through the
//   manager with the process in it and the budget set, in the same slice.
//   Budgeting the terminal's scope would slow the terminal and everything
//   else in it, and the per-thread band alone would cap nothing, while such
//   busy command-line processes are what Match Charger picks first. The move
//   is one way: systemd moves processes only into delegated units, so the
//   process stays in its scope, without the budget, after it leaves the band
//   (its terminal's hang-up still reaches it through the terminal), and its
//   next entry budgets that scope again.
//   A process whose unit's cgroup sets a limit our scope would not carry
//   (pids.max, memory.max, memory.high, memory.swap.max, io.max, cpuset or a
//   CPU quota: TasksMax=, MemoryMax=, CPUQuota= and the like on the unit)
//   stays in its unit, in the band with the per-thread controls only, and
//   declines() says why. Our scope goes in the unit's slice, so what the
//   slice and everything above it set still applies there; only the unit's
//   own cgroup (and, for a unit outside any slice, the levels up to the
//   manager's) would be left behind. The limits read are the unified
//   hierarchy's: the manager budgets only where that hierarchy has the cpu
//   controller (see unusable()), which is not so on a hybrid machine.
// - A process outside the manager's tree (a login session's scope belongs to
//   the system manager) gets no budget.
//
// Match Charger's smooth actuator sets the unit's (or our scope's)
// CPUQuotaPerSecUSec alone, at run time; the earlier values the journal
// keeps are what the last one out gives back, as with the fixed budget.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/band/budget_mechanism.h"
#include "platform/linux/band/systemd_manager.h"

namespace ww::lnx {

class SystemdBudget : public BudgetMechanism {
 public:
  // `unifiedMount`: where the cgroup v2 hierarchy is mounted, to read a
  // unit's cgroup.procs; `managerCgroup`: the manager's ControlGroup.
  SystemdBudget(std::shared_ptr<SystemdUserManager> manager, std::string procRoot,
                std::string unifiedMount, std::string managerCgroup, std::string version,
                int percent);

  // Why the manager cannot carry budgets (too old, no cpu controller
  // delegated to it); nothing when it can. `version` and `managerCgroup` as
  // the manager reported them.
  static std::optional<std::string> unusable(const std::optional<std::string>& version,
                                             const std::optional<std::string>& managerCgroup,
                                             const std::string& unifiedMount);

  std::string describe() const override;
  std::optional<JournalEntry> plan(const ProcessStamp& process, const Journal& journal) override;
  bool apply(const JournalEntry& entry, const Journal& journal) override;
  void release(const JournalEntry& entry, bool processMatches, bool lastOfGroup) override;
  uint64_t quotaFor(double cpus) const override { return quotaUsecPerSecond(cpus); }
  int setQuota(const JournalEntry& entry, uint64_t value) override;
  std::optional<std::string> declines(const ProcessStamp& process) override;

  // The name of the scope a process of its own gets.
  static std::string scopeName(const ProcessStamp& process);

 private:
  std::optional<std::string> cgroupPathOf(int32_t pid) const;
  bool ownsUnit(int32_t pid, const std::string& unitPath) const;
  // Why moving a process out of the unit at `unitPath` into a scope of ours
  // would lift a limit it has now; nothing when it would lift none.
  std::optional<std::string> scopeWouldLift(const std::string& unitPath,
                                            const std::string& unit) const;
  UnitCpu budget() const;

  std::shared_ptr<SystemdUserManager> manager_;
  std::string procRoot_;
  std::string unifiedMount_;
  std::string managerCgroup_;
  std::string version_;
  int percent_;
};

}  // namespace ww::lnx
