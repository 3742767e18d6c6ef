#include "platform/linux/band/band_budget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/band/band_notices.h"
#include "platform/linux/band/budget_files.h"
#include "platform/linux/band/cgroupfs_budget.h"
#include "platform/linux/base/private_runtime_dir.h"
#include "platform/linux/band/systemd_budget.h"
#include "platform/linux/band/systemd_manager.h"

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

struct BandBudget::Held {
  std::optional<JournalFile::Lock> file;  // none: the journal is this run's memory
};

std::optional<BandBudget::Held> BandBudget::hold() {
  if (!journal_) return Held{};
  auto lock = journal_->lock();
  if (!lock) return std::nullopt;
  return Held{std::move(lock)};
}

Journal BandBudget::load(const Held& held) const {
  return held.file ? journal_->read(*held.file) : memory_;
}

int BandBudget::store(const Held& held, const Journal& journal) {
  if (!held.file) {
    memory_ = journal;
    return 0;
  }
  errno = 0;
  if (journal_->write(*held.file, journal)) return 0;
  const int error = errno != 0 ? errno : EIO;
  noteJournalNotWritten(journal_->path(), error);
  return error;
}

bool BandBudget::dropStaleEntries(Journal& journal, int32_t pid,
                                  const std::optional<ProcessStamp>& current) {
  bool changed = false;
  for (auto it = journal.entries.begin(); it != journal.entries.end();) {
    if (it->process.pid != pid || (current && it->process == *current)) {
      ++it;
      continue;
    }
    BudgetMechanism* m = mechanismFor(it->kind);
    if (!m) {
      ++it;  // kept for a run that can reach it
      continue;
    }
    const JournalEntry stale = *it;
    it = journal.entries.erase(it);
    changed = true;
    const bool last = std::none_of(journal.entries.begin(), journal.entries.end(),
                                   [&](const JournalEntry& e) { return sameGroup(e, stale); });
    m->release(stale, false, last);
    forgetQuota(stale, last, *m);
  }
  return changed;
}

SysResult BandBudget::enterBand(const BandRecord& record, const std::function<SysResult()>& moveIn,
                                const std::function<bool()>& sameProcess) {
  std::lock_guard lock(mu_);
  choose();
  const ProcessStamp stamp = record.process;
  const int32_t pid = stamp.pid;
  errno = 0;
  const auto held = hold();
  if (!held) return {errno != 0 ? errno : EIO};
  Journal journal = load(*held);

  // Entries for this pid: ours already, or a process long gone whose pid was
  // reused; that one's budget and record go first.
  bool changed = dropStaleEntries(journal, pid, stamp);
  changed |= std::erase_if(journal.band, [&](const BandRecord& r) {
               return r.process.pid == pid && r.process != stamp;
             }) > 0;
  const auto isOurs = [&](const auto& item) { return item.process == stamp; };
  const bool recorded =
      record.threads.empty() || std::any_of(journal.band.begin(), journal.band.end(), isOurs);
  const bool budgeted = std::any_of(journal.entries.begin(), journal.entries.end(), isOurs);
  BudgetMechanism* mechanism =
      kind_ && journal_ && !budgeted ? mechanismFor(*kind_) : nullptr;
  std::optional<JournalEntry> entry = mechanism ? mechanism->plan(stamp, journal) : std::nullopt;
  if (!recorded) {
    journal.band.push_back(record);
    journal.band.back().holder = holder();
    changed = true;
  }
  if (entry) {
    entry->holder = holder();
    mechanism->prepare(*entry, journal);
    journal.entries.push_back(*entry);
    changed = true;
  } else if (mechanism) {
    changed |= settle(journal);  // declined: what it prepared before may go
  }
  // Journalled first: a crash from here on leaves a record to undo.
  if (changed) {
    if (const int error = store(*held, journal)) return {error};
  }
  const auto forget = [&] {
    if (entry) journal.entries.pop_back();
    if (!recorded) journal.band.pop_back();
    (void)settle(journal);
    (void)store(*held, journal);
  };

  if (moveIn) {
    if (const SysResult moved = moveIn(); !moved.ok()) {
      forget();
      return moved;
    }
  }
  if (sameProcess && !sameProcess()) {
    forget();  // it ended: nothing of it is left to put back
    return {ESRCH};
  }
  if (!entry) return {0};
  if (!mechanism->apply(*entry, journal)) {
    journal.entries.pop_back();  // in the band with lower priority only
    (void)settle(journal);
    (void)store(*held, journal);
    return {0};
  }
  if (sameProcess && !sameProcess()) {
    // It ended during the move, and a process that took the pid since may
    // have been moved in its place: that one goes back where the ended one
    // came from, and the group goes.
    const JournalEntry moved = *entry;
    forget();
    const bool last = std::none_of(journal.entries.begin(), journal.entries.end(),
                                   [&](const JournalEntry& e) { return sameGroup(e, moved); });
    mechanism->release(moved, stampOf(env_.procRoot, pid).has_value(), last);
    if (last) written_.erase(GroupKey{moved.kind, moved.group});
    return {ESRCH};
  }
  // A group of its own starts with the band's budget, whatever an earlier
  // group of that name was given.
  const bool joined = std::any_of(journal.entries.begin(), journal.entries.end() - 1,
                                  [&](const JournalEntry& e) { return sameGroup(e, *entry); });
  if (!joined) written_.erase(GroupKey{entry->kind, entry->group});
  return {0};
}

SysResult BandBudget::leaveBand(int32_t pid, std::optional<ProcessStamp> expected,
                                const RestoreThreads& restore) {
  std::lock_guard lock(mu_);
  choose();
  const std::optional<ProcessStamp> current = stampOf(env_.procRoot, pid);
  const bool reused = expected && (!current || *current != *expected);
  // A budget needs the journal file; without one, and with no record in
  // memory for the pid, no run of this user set anything on it this way
  // (the start and --restore-all release any other run's), so the duty
  // cycle's frequent calls cost no journal reads.
  const bool anyInMemory = std::any_of(memory_.band.begin(), memory_.band.end(),
                                       [&](const BandRecord& r) { return r.process.pid == pid; });
  SysResult result{current ? 0 : ESRCH};
  if (journal_ || anyInMemory) {
    const auto held = hold();
    if (!held) {
      // The journal cannot be reached (its directory went): the process
      // still leaves, the plain way; a process asked for by its stamp was
      // the caller's to have put in, any other only when it carries the
      // band's whole mark.
      if (reused) return {ESRCH};
      if (!restore || !current) return result;
      return restore(pid, nullptr, expected ? Restore::kDefault : Restore::kMarked);
    }
    Journal journal = load(*held);
    const auto record =
        std::find_if(journal.band.begin(), journal.band.end(),
                     [&](const BandRecord& r) { return r.process.pid == pid; });
    std::optional<BandRecord> ours;
    bool changed = false;
    // The journal listed an ended process under this pid: the pid's present
    // process is not the one the band took in, whatever it shows.
    bool listedAnother = std::any_of(
        journal.entries.begin(), journal.entries.end(),
        [&](const JournalEntry& e) { return e.process.pid == pid && (!current || e.process != *current); });
    if (record != journal.band.end()) {
      const bool isCurrent = current && record->process == *current;
      listedAnother |= !isCurrent;
      // The record of a process that ended goes; that of the pid's present
      // process goes only when it was the one asked for.
      if (!isCurrent || !reused) {
        if (isCurrent) ours = *record;
        journal.band.erase(record);
        changed = true;
      }
    }
    // Budget entries: a process that is no longer the pid's keeps nothing
    // of ours; the pid's present process, if it was the one, leaves too.
    changed |= dropStaleEntries(journal, pid, current);
    if (!reused) {
      for (auto it = journal.entries.begin(); it != journal.entries.end();) {
        BudgetMechanism* m = it->process.pid == pid ? mechanismFor(it->kind) : nullptr;
        if (!m) {
          ++it;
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
    }
    if (ours && restore) result = restore(pid, &*ours, Restore::kRecord);
    if (changed) {
      (void)settle(journal);
      (void)store(*held, journal);
    }
    if (reused) return {ESRCH};
    if (ours || listedAnother || !restore || !current) return result;
  }
  if (reused) return {ESRCH};
  // No record: only what still carries the band's whole mark comes out.
  return restore && current ? restore(pid, nullptr, Restore::kMarked) : result;
}

void BandBudget::enter(int32_t pid) {
  const auto stamp = stampOf(env_.procRoot, pid);
  if (!stamp) return;
  (void)enterBand(BandRecord{*stamp, std::nullopt, {}}, {}, {});
}

void BandBudget::leave(int32_t pid) { (void)leaveBand(pid, std::nullopt, {}); }

size_t BandBudget::releaseLeftovers(bool everything, const RestoreThreads& restore) {
  std::lock_guard lock(mu_);
  choose();
  const auto held = hold();
  if (!held) return 0;
  Journal journal = load(*held);
  const auto released = [&](const std::optional<ProcessStamp>& holder) {
    const bool heldByLiveRun =
        holder && !(self_ && *holder == *self_) && isAlive(env_.procRoot, *holder);
    return everything || (holder && !heldByLiveRun);
  };
  size_t count = 0;
  bool changed = false;
  std::vector<ProcessStamp> restored;
  for (auto it = journal.band.begin(); it != journal.band.end();) {
    if (!released(it->holder)) {
      ++it;
      continue;
    }
    const BandRecord record = *it;
    it = journal.band.erase(it);
    changed = true;
    // A pid that now names another process is left alone.
    if (!isAlive(env_.procRoot, record.process)) continue;
    if (restore) (void)restore(record.process.pid, &record, Restore::kRecord);
    restored.push_back(record.process);
    ++count;
  }
  for (auto it = journal.entries.begin(); it != journal.entries.end();) {
    BudgetMechanism* m = released(it->holder) ? mechanismFor(it->kind) : nullptr;
    if (!m) {
      ++it;
      continue;
    }
    const JournalEntry entry = *it;
    it = journal.entries.erase(it);
    changed = true;
    const bool last = std::none_of(journal.entries.begin(), journal.entries.end(),
                                   [&](const JournalEntry& e) { return sameGroup(e, entry); });
    const bool matches = isAlive(env_.procRoot, entry.process);
    // A budget that no record accompanies comes from a journal of budgets
    // only, whose processes came out of the band the plain way.
    if (matches &&
        std::find(restored.begin(), restored.end(), entry.process) == restored.end()) {
      if (restore) (void)restore(entry.process.pid, nullptr, Restore::kDefault);
      restored.push_back(entry.process);
      ++count;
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
  if (changed) (void)store(*held, journal);
  return count;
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
  // A process the journal's budgets would take in (a unit or a group that
  // already carries ours) gets a budget, whatever that budget now sets.
  Journal journal;
  if (const auto held = hold()) journal = load(*held);
  if (mechanism->plan(*stamp, journal)) return std::nullopt;
  return mechanism->declines(*stamp);
}

bool BandBudget::capsCpu() {
  std::lock_guard lock(mu_);
  choose();
  return description_.capsCpu;
}

std::optional<SysResult> BandBudget::setQuota(int32_t pid, double cpus,
                                              std::optional<uint64_t> expectedStart) {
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
    if (expectedStart && ask->second.process.start != *expectedStart) return SysResult{ESRCH};
  } else {
    const auto stamp = stampOf(env_.procRoot, pid);
    if (!stamp || (expectedStart && stamp->start != *expectedStart)) return SysResult{ESRCH};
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
