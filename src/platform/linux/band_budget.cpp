#include "platform/linux/band_budget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/band_notices.h"
#include "platform/linux/budget_files.h"
#include "platform/linux/cgroupfs_budget.h"
#include "platform/linux/private_runtime_dir.h"
#include "platform/linux/systemd_budget.h"
#include "platform/linux/systemd_manager.h"

namespace ww::lnx {
namespace {

constexpr const char* kPriorityOnly =
    "priority only (I/O priority idle, efficiency cores and utilisation clamp where the machine "
    "has them), no CPU budget: ";

bool sameGroup(const JournalEntry& a, const JournalEntry& b) {
  return a.kind == b.kind && a.group == b.group;
}

std::optional<CgroupfsLayout> layoutOf(const std::vector<CgroupMount>& mounts, bool unified) {
  for (const auto& m : mounts) {
    if (m.unified != unified) continue;
    if (!unified && std::find(m.controllers.begin(), m.controllers.end(), "cpu") == m.controllers.end()) {
      continue;
    }
    return CgroupfsLayout{unified, m.mountPoint, m.root};
  }
  return std::nullopt;
}

}  // namespace

BandBudget::BandBudget(BudgetEnvironment env) : env_(std::move(env)) {}
BandBudget::~BandBudget() = default;

void BandBudget::configure(const BandSettings& settings) {
  std::lock_guard lock(mu_);
  settings_ = settings;
  settings_.cpuBudgetPercent = std::clamp(settings_.cpuBudgetPercent, 1, 100);
}

BandMechanism BandBudget::mechanism() {
  std::lock_guard lock(mu_);
  choose();
  return description_;
}

std::optional<ProcessStamp> BandBudget::holder() const {
  if (settings_.holder != BandHolder::kApplication) return std::nullopt;
  return self_;
}

BudgetMechanism* BandBudget::mechanismFor(BudgetKind kind) {
  const int percent = settings_.cpuBudgetPercent;
  switch (kind) {
    case BudgetKind::kCgroupV1:
    case BudgetKind::kCgroupV2: {
      const bool unified = kind == BudgetKind::kCgroupV2;
      auto& slot = unified ? v2_ : v1_;
      if (!slot && mounts_) {
        if (const auto layout = layoutOf(*mounts_, unified)) {
          slot = std::make_unique<CgroupfsBudget>(*layout, env_.procRoot, percent, env_.cgroupTop);
        }
      }
      return slot.get();
    }
    case BudgetKind::kSystemdUnit:
    case BudgetKind::kSystemdScope:
      (void)connectSystemd();
      return systemd_.get();
  }
  return nullptr;
}

std::optional<std::string> BandBudget::connectSystemd() {
  if (managerTried_) return systemdWhy_;
  managerTried_ = true;
  manager_ = SystemdUserManager::connect(env_.busAddress);
  std::optional<std::string> version, cgroup;
  if (manager_) {
    version = manager_->version();
    cgroup = manager_->controlGroup();
  }
  const auto unified = mounts_ ? layoutOf(*mounts_, true) : std::nullopt;
  const std::string mount = unified ? unified->mountPoint : std::string();
  systemdWhy_ = SystemdBudget::unusable(version, cgroup, mount);
  // Even a manager that cannot budget now can give back what an earlier run set.
  if (version && cgroup) {
    systemd_ = std::make_unique<SystemdBudget>(manager_, env_.procRoot, mount, *cgroup, *version,
                                               settings_.cpuBudgetPercent);
  }
  return systemdWhy_;
}

void BandBudget::choose() {
  if (chosen_) return;
  chosen_ = true;
  self_ = stampOf(env_.procRoot, static_cast<int32_t>(::getpid()));
  const int percent = settings_.cpuBudgetPercent;

  const RuntimeDirectory runtime =
      env_.journalDir ? RuntimeDirectory{env_.journalDir, std::nullopt} : privateRuntimeDirectory();
  if (runtime.path) journal_ = std::make_unique<JournalFile>(*runtime.path);
  if (env_.mounts) {
    mounts_ = env_.mounts;
  } else if (const auto text = readSmallFile(env_.procRoot + "/self/mountinfo")) {
    mounts_ = parseCgroupMounts(*text);
  } else {
    mounts_ = std::vector<CgroupMount>{};
  }
  std::vector<std::string> reasons;
  if (!journal_) {
    reasons.push_back("no private runtime directory to journal it in");
  } else {
    if (env_.useSystemd) {
      if (const auto why = connectSystemd()) {
        reasons.push_back(*why);
      } else {
        kind_ = BudgetKind::kSystemdUnit;
      }
    }
    const bool systemdOwnsCgroups = env_.systemdManagesCgroups
                                        ? *env_.systemdManagesCgroups
                                        : ::access("/run/systemd/system", F_OK) == 0;
    if (!kind_ && env_.useCgroupfs) {
      if (systemdOwnsCgroups) {
        reasons.push_back("systemd manages the cgroups here, and they are not written behind its back");
      } else {
        for (const bool v2 : {true, false}) {
          const auto layout = layoutOf(*mounts_, v2);
          if (!layout) continue;
          if (const auto why = CgroupfsBudget::unusable(*layout)) {
            reasons.push_back(*why);
            continue;
          }
          kind_ = v2 ? BudgetKind::kCgroupV2 : BudgetKind::kCgroupV1;
          break;
        }
        if (!kind_ && !layoutOf(*mounts_, true) && !layoutOf(*mounts_, false)) {
          reasons.push_back("no cgroup hierarchy with the cpu controller is mounted");
        }
      }
    }
  }

  if (kind_) {
    description_ = {true,
                    "CPU budget " + std::to_string(percent) + "% of one CPU per application, " +
                        mechanismFor(*kind_)->describe(),
                    std::nullopt};
    return;
  }
  std::string why;
  for (const auto& r : reasons) why += (why.empty() ? "" : "; ") + r;
  if (why.empty()) why = "disabled";
  description_ = {false, kPriorityOnly + why, journal_ ? std::nullopt : runtime.problem};
}

void BandBudget::enter(int32_t pid) {
  std::lock_guard lock(mu_);
  choose();
  if (!kind_ || !journal_) return;
  BudgetMechanism* mechanism = mechanismFor(*kind_);
  const auto stamp = stampOf(env_.procRoot, pid);
  if (!mechanism || !stamp) return;
  const auto held = journal_->lock();
  if (!held) return;
  Journal journal = journal_->read(*held);

  // An entry for this pid: ours already, or a process long gone whose pid
  // was reused; that one's budget goes first.
  for (auto it = journal.entries.begin(); it != journal.entries.end();) {
    if (it->process.pid != pid) {
      ++it;
      continue;
    }
    if (it->process == *stamp) return;
    const JournalEntry stale = *it;
    it = journal.entries.erase(it);
    const bool last = std::none_of(journal.entries.begin(), journal.entries.end(),
                                   [&](const JournalEntry& e) { return sameGroup(e, stale); });
    if (BudgetMechanism* m = mechanismFor(stale.kind)) {
      m->release(stale, false, last);
      forgetQuota(stale, last, *m);
    }
  }

  auto entry = mechanism->plan(*stamp, journal);
  if (!entry) {
    (void)settle(journal);
    (void)journal_->write(*held, journal);
    return;
  }
  entry->holder = holder();
  mechanism->prepare(*entry, journal);
  journal.entries.push_back(*entry);
  // Journalled first: a crash from here on leaves a record to undo.
  errno = 0;  // what the write leaves there says why it failed
  if (!journal_->write(*held, journal)) {
    noteJournalNotWritten(journal_->path(), errno);
    return;
  }
  if (!mechanism->apply(*entry, journal)) {
    journal.entries.pop_back();
    (void)settle(journal);
    (void)journal_->write(*held, journal);
    return;
  }
  // A group of its own starts with the band's budget, whatever an earlier
  // group of that name was given.
  const bool joined = std::any_of(journal.entries.begin(), journal.entries.end() - 1,
                                  [&](const JournalEntry& e) { return sameGroup(e, *entry); });
  if (!joined) written_.erase(GroupKey{entry->kind, entry->group});
}

void BandBudget::leave(int32_t pid) {
  std::lock_guard lock(mu_);
  choose();
  // Without a mechanism no run of this user on this machine set a budget
  // (the start and --restore-all release any other run's), so the duty
  // cycle's frequent calls cost no journal reads.
  if (!kind_ || !journal_) return;
  const auto held = journal_->lock();
  if (!held) return;
  Journal journal = journal_->read(*held);
  bool changed = false;
  for (auto it = journal.entries.begin(); it != journal.entries.end();) {
    if (it->process.pid != pid) {
      ++it;
      continue;
    }
    BudgetMechanism* m = mechanismFor(it->kind);
    if (!m) {
      ++it;  // kept for a run that can reach it
      continue;
    }
    const JournalEntry entry = *it;
    it = journal.entries.erase(it);
    const bool last = std::none_of(journal.entries.begin(), journal.entries.end(),
                                   [&](const JournalEntry& e) { return sameGroup(e, entry); });
    m->release(entry, isAlive(env_.procRoot, entry.process), last);
    forgetQuota(entry, last, *m);
    changed = true;
  }
  if (changed) {
    (void)settle(journal);
    (void)journal_->write(*held, journal);
  }
}

size_t BandBudget::releaseLeftovers(bool everything,
                                    const std::function<void(int32_t)>& clearThreads) {
  std::lock_guard lock(mu_);
  choose();
  if (!journal_) return 0;
  const auto held = journal_->lock();
  if (!held) return 0;
  Journal journal = journal_->read(*held);
  size_t released = 0;
  bool changed = false;
  for (auto it = journal.entries.begin(); it != journal.entries.end();) {
    const bool heldByLiveRun =
        it->holder && !(self_ && *it->holder == *self_) && isAlive(env_.procRoot, *it->holder);
    const bool keep = !everything && (!it->holder || heldByLiveRun);
    BudgetMechanism* m = keep ? nullptr : mechanismFor(it->kind);
    if (!m) {
      ++it;
      continue;
    }
    const JournalEntry entry = *it;
    it = journal.entries.erase(it);
    changed = true;
    const bool last = std::none_of(journal.entries.begin(), journal.entries.end(),
                                   [&](const JournalEntry& e) { return sameGroup(e, entry); });
    // A pid that now names another process is left alone.
    const bool matches = isAlive(env_.procRoot, entry.process);
    if (matches) {
      clearThreads(entry.process.pid);
      ++released;
    }
    m->release(entry, matches, last);
    forgetQuota(entry, last, *m);
  }
  if (everything && env_.useCgroupfs && mounts_) {
    // Groups of ours that no journal names (a journal lost with /run), where
    // this user may write the hierarchy at all.
    for (const auto kind : {BudgetKind::kCgroupV1, BudgetKind::kCgroupV2}) {
      const auto layout = layoutOf(*mounts_, kind == BudgetKind::kCgroupV2);
      if (!layout || CgroupfsBudget::unusable(*layout)) continue;
      if (BudgetMechanism* m = mechanismFor(kind)) m->sweepUnjournalled(journal);
    }
  }
  changed |= settle(journal);
  if (changed) (void)journal_->write(*held, journal);
  return released;
}

bool BandBudget::settle(Journal& journal) {
  if (journal.enabledControllers.empty()) return false;
  bool changed = false;
  for (const auto kind : {BudgetKind::kCgroupV1, BudgetKind::kCgroupV2}) {
    if (BudgetMechanism* m = mechanismFor(kind)) changed |= m->settle(journal);
  }
  return changed;
}

std::optional<std::string> BandBudget::budgetDeclined(int32_t pid) {
  std::lock_guard lock(mu_);
  choose();
  if (!kind_) return std::nullopt;
  BudgetMechanism* mechanism = mechanismFor(*kind_);
  const auto stamp = stampOf(env_.procRoot, pid);
  if (!mechanism || !stamp) return std::nullopt;
  return mechanism->declines(*stamp);
}

bool BandBudget::capsCpu() {
  std::lock_guard lock(mu_);
  choose();
  return description_.capsCpu;
}

std::optional<SysResult> BandBudget::setQuota(int32_t pid, double cpus) {
  std::lock_guard lock(mu_);
  choose();
  if (!kind_ || !journal_) return SysResult{ENOTSUP};
  auto ask = asks_.find(pid);
  if (ask != asks_.end()) {
    // Asked before: the pid must still name that process.
    if (!isAlive(env_.procRoot, ask->second.process)) {
      asks_.erase(ask);
      return SysResult{ESRCH};
    }
  } else {
    const auto stamp = stampOf(env_.procRoot, pid);
    if (!stamp) return SysResult{ESRCH};
    const auto held = journal_->lock();
    if (!held) return std::nullopt;
    const Journal journal = journal_->read(*held);
    const auto entry = std::find_if(journal.entries.begin(), journal.entries.end(),
                                    [&](const JournalEntry& e) { return e.process == *stamp; });
    if (entry == journal.entries.end()) return std::nullopt;
    ask = asks_.emplace(pid, QuotaAsk{*stamp, GroupKey{entry->kind, entry->group}, 0}).first;
  }
  BudgetMechanism* mechanism = mechanismFor(ask->second.group.first);
  if (!mechanism) return SysResult{ENOTSUP};
  ask->second.cpus = cpus;
  return SysResult{writeGroupQuota(ask->second.group, *mechanism)};
}

int BandBudget::writeGroupQuota(const GroupKey& group, BudgetMechanism& mechanism) {
  bool asked = false;
  double sum = 0;
  for (const auto& [pid, ask] : asks_) {
    if (ask.group != group) continue;
    asked = true;
    sum += ask.cpus;
  }
  const uint64_t value = asked ? mechanism.quotaFor(sum)
                               : mechanism.quotaFor(settings_.cpuBudgetPercent / 100.0);
  const auto it = written_.find(group);
  if (it != written_.end() && it->second == value) return 0;
  // Nothing written yet and nothing asked: the group has the band's budget.
  if (it == written_.end() && !asked) return 0;
  JournalEntry target;
  target.kind = group.first;
  target.group = group.second;
  const int error = mechanism.setQuota(target, value);
  if (error == 0) written_[group] = value;
  return error;
}

void BandBudget::forgetQuota(const JournalEntry& entry, bool lastOfGroup,
                             BudgetMechanism& mechanism) {
  const auto ask = asks_.find(entry.process.pid);
  if (ask != asks_.end() && ask->second.process == entry.process) asks_.erase(ask);
  const GroupKey group{entry.kind, entry.group};
  if (lastOfGroup) {
    // The group is gone or has its earlier values back.
    for (auto it = asks_.begin(); it != asks_.end();) {
      it = it->second.group == group ? asks_.erase(it) : std::next(it);
    }
    written_.erase(group);
    return;
  }
  if (written_.count(group) != 0) (void)writeGroupQuota(group, mechanism);
}

}  // namespace ww::lnx
