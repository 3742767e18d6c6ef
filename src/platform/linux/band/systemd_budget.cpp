#include "platform/linux/band/systemd_budget.h"

#include <cerrno>
#include <unordered_set>

#include "platform/linux/band/band_notices.h"
#include "platform/linux/band/budget_files.h"
#include "platform/linux/band/cgroup_limits.h"

namespace ww::lnx {
namespace {

// CPUWeight=idle and a quota on user units need the cpu controller that
// user managers are delegated since this release.
constexpr int kFirstBudgetingRelease = 252;

constexpr std::string_view kScopePrefix = "wattwarden-band-";

// The manager's name has no owner on the bus any more, or the bus itself
// went away.
bool isManagerGone(const BusStatus& status) {
  if (status.ok()) return false;
  if (status.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      status.name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      status.name == "org.freedesktop.DBus.Error.NoReply") {
    return true;
  }
  const int e = status.error < 0 ? -status.error : status.error;
  return status.name.empty() && (e == ECONNRESET || e == ENOTCONN || e == EPIPE);
}

}  // namespace

SystemdBudget::SystemdBudget(std::shared_ptr<SystemdUserManager> manager, std::string procRoot,
                             std::string unifiedMount, std::string managerCgroup,
                             std::string version, int percent)
    : manager_(std::move(manager)),
      procRoot_(std::move(procRoot)),
      unifiedMount_(std::move(unifiedMount)),
      managerCgroup_(std::move(managerCgroup)),
      version_(std::move(version)),
      percent_(percent) {}

std::optional<std::string> SystemdBudget::unusable(const std::optional<std::string>& version,
                                                   const std::optional<std::string>& managerCgroup,
                                                   const std::string& unifiedMount) {
  if (!version) return std::string("no systemd user manager answers on the session bus");
  const auto major = parseSystemdMajor(*version);
  if (!major || *major < kFirstBudgetingRelease) {
    return "the systemd user manager (" + *version +
           ") is older than 252 and has no cpu controller for its units";
  }
  if (!managerCgroup || !isSafeCgroupPath(*managerCgroup) || *managerCgroup == "/") {
    return std::string("the systemd user manager does not say where its cgroup is");
  }
  // The controllers the manager may hand down; unreadable means we cannot
  // tell, and the manager's own answers will say.
  if (const auto controllers = readSmallFile(unifiedMount + *managerCgroup + "/cgroup.controllers")) {
    if (!listsController(*controllers, "cpu")) {
      return "the systemd user manager (" + *version + ") was not delegated the cpu controller";
    }
  }
  return std::nullopt;
}

std::string SystemdBudget::describe() const {
  return "through the systemd user manager (systemd " + version_ + ")";
}

std::string SystemdBudget::scopeName(const ProcessStamp& process) {
  return std::string(kScopePrefix) + std::to_string(process.pid) + "-" +
         std::to_string(process.start) + ".scope";
}

UnitCpu SystemdBudget::budget() const {
  // The property counts microseconds of CPU per second of wall time.
  return UnitCpu{static_cast<uint64_t>(percent_) * 10'000, kSystemdWeightIdle};
}

std::optional<std::string> SystemdBudget::cgroupPathOf(int32_t pid) const {
  const auto lines = membershipsOf(procRoot_, pid);
  if (!lines) return std::nullopt;
  auto path = unifiedPathOf(*lines);
  if (!path || !isSafeCgroupPath(*path) || !path->starts_with(managerCgroup_ + "/")) {
    return std::nullopt;  // not in the manager's tree
  }
  return path;
}

bool SystemdBudget::ownsUnit(int32_t pid, const std::string& unitPath) const {
  const auto procs = procsIn(unifiedMount_ + unitPath);
  if (!procs) return false;  // cannot tell: treat the unit as shared
  const std::unordered_set<int32_t> members(procs->begin(), procs->end());
  for (const int32_t member : *procs) {
    if (member == pid) continue;
    // Every other member must descend from `pid` within the unit.
    int32_t at = member;
    bool descends = false;
    for (int depth = 0; depth < 64; ++depth) {
      const auto parent = parentOf(procRoot_, at);
      if (!parent) break;
      if (*parent == pid) {
        descends = true;
        break;
      }
      if (members.count(*parent) == 0) break;
      at = *parent;
    }
    if (!descends) return false;
  }
  return members.count(pid) != 0;
}

std::optional<JournalEntry> SystemdBudget::plan(const ProcessStamp& process,
                                                const Journal& journal) {
  const auto path = cgroupPathOf(process.pid);
  if (!path) return std::nullopt;
  const auto unit = unitOfCgroupPath(*path);
  if (!unit) return std::nullopt;
  JournalEntry entry;
  entry.process = process;
  // Inside a unit that already carries our budget: share it.
  for (const auto& other : journal.entries) {
    const bool systemdKind =
        other.kind == BudgetKind::kSystemdUnit || other.kind == BudgetKind::kSystemdScope;
    if (systemdKind && other.group == *unit) {
      entry.kind = other.kind;
      entry.group = other.group;
      entry.origin = other.origin;
      entry.previousQuota = other.previousQuota;
      entry.previousWeight = other.previousWeight;
      return entry;
    }
  }
  // A process back in the band after a stay in a scope of its own budgets
  // that scope again, as the unit it owns.
  if (ownsUnit(process.pid, *path)) {
    const auto previous = manager_->unitCpu(*unit);
    if (!previous) return std::nullopt;
    entry.kind = BudgetKind::kSystemdUnit;
    entry.group = *unit;
    entry.previousQuota = previous->quotaPerSecUSec;
    entry.previousWeight = previous->weight;
    return entry;
  }
  if (scopeWouldLift(*path, *unit)) return std::nullopt;
  entry.kind = BudgetKind::kSystemdScope;
  entry.group = scopeName(process);
  entry.origin = *unit;
  return entry;
}

std::optional<std::string> SystemdBudget::scopeWouldLift(const std::string& unitPath,
                                                         const std::string& unit) const {
  // A scope of ours carries nothing but our budget.
  if (unit.starts_with(kScopePrefix)) return std::nullopt;
  // Our scope goes in the unit's slice, whose limits and those above it stay
  // in force; without a slice the manager picks one below its own cgroup.
  std::optional<std::string> keeps;
  if (sliceOfCgroupPath(unitPath)) {
    keeps = parentCgroupPath(unitPath);
  } else {
    keeps = managerCgroup_;
  }
  const std::string below = managerCgroup_ + "/";
  for (std::optional<std::string> at = unitPath; at && at != keeps && at->starts_with(below);
       at = parentCgroupPath(*at)) {
    const auto limit = limitSetIn(unifiedMount_ + *at, true);
    if (!limit) continue;
    const std::string where = *at == unitPath ? "its unit " + unit : "its cgroup " + *at;
    return where + " sets " + limit->file + " " + limit->value +
           ", which a scope of the band would lift";
  }
  return std::nullopt;
}

std::optional<std::string> SystemdBudget::declines(const ProcessStamp& process) {
  const auto path = cgroupPathOf(process.pid);
  if (!path) return std::nullopt;
  const auto unit = unitOfCgroupPath(*path);
  // The application's own unit keeps its limits: it is budgeted in place.
  if (!unit || ownsUnit(process.pid, *path)) return std::nullopt;
  return scopeWouldLift(*path, *unit);
}

bool SystemdBudget::apply(const JournalEntry& entry, const Journal& journal) {
  // A unit or scope that another entry budgets already needs no call.
  for (const auto& other : journal.entries) {
    if (other.kind == entry.kind && other.group == entry.group && !(other.process == entry.process)) {
      return true;
    }
  }
  if (entry.kind == BudgetKind::kSystemdUnit) return manager_->setUnitCpu(entry.group, budget()).ok();
  if (entry.kind != BudgetKind::kSystemdScope) return false;
  const auto path = cgroupPathOf(entry.process.pid);
  std::optional<std::string> slice;
  if (path) slice = sliceOfCgroupPath(*path);
  return manager_->startScope(entry.group, slice, entry.process.pid, budget()).ok();
}

void SystemdBudget::release(const JournalEntry& entry, bool, bool lastOfGroup) {
  // A unit or scope keeps the budget while any of its processes is in the
  // band. A process that had a scope of its own stays in it: systemd moves
  // processes only into delegated units, so it cannot go back.
  if (!lastOfGroup) return;
  BusStatus status;
  if (entry.kind == BudgetKind::kSystemdUnit) {
    status = manager_->setUnitCpu(entry.group, UnitCpu{entry.previousQuota.value_or(kSystemdUnset),
                                                       entry.previousWeight.value_or(kSystemdUnset)});
  } else if (entry.kind == BudgetKind::kSystemdScope) {
    status = manager_->setUnitCpu(entry.group, UnitCpu{kSystemdUnset, kSystemdUnset});
  }
  // Units live in their manager: with it gone there is nothing to give back.
  if (isManagerGone(status)) noteManagerGone(entry.group, entry.process.pid);
}

int SystemdBudget::setQuota(const JournalEntry& entry, uint64_t value) {
  if (entry.kind != BudgetKind::kSystemdUnit && entry.kind != BudgetKind::kSystemdScope) return EINVAL;
  const BusStatus status = manager_->setUnitQuota(entry.group, value);
  if (status.ok()) return 0;
  // A refusal on the bus carries no errno of its own.
  return status.error < 0 ? -status.error : EIO;
}

}  // namespace ww::lnx
