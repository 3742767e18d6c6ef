// The band's record keeping and CPU budget on Linux: journals every process
// that enters the band (what its threads had, and its budget) before anything
// is changed, chooses once how this machine can cap a background
// application's CPU (the user's systemd manager, else cgroupfs where we may
// write it, else nothing), and undoes what earlier runs left.
//
// The per-thread controls (I/O class, efficiency cores, utilisation clamp,
// SCHED_IDLE) are BackgroundBand's, carried out by the caller at the point
// enterBand and leaveBand give it; this adds the budget on top wherever the
// system allows it. A process that cannot have a budget is still in the band
// and journalled, with lower priority only. Without a private directory for
// the journal the records are kept in memory for this run only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/band/band_journal.h"
#include "platform/linux/band/budget_mechanism.h"
#include "platform/linux/band/cgroup_parse.h"
#include "platform/process_source.h"

namespace ww::lnx {

class SystemdUserManager;

// What the machine offers, found at the first need unless given (tests).
struct BudgetEnvironment {
  std::string procRoot = "/proc";
  std::optional<std::string> journalDir;           // default: journalDirectory()
  std::optional<std::string> busAddress;           // default: the user's session bus
  std::optional<std::vector<CgroupMount>> mounts;  // default: <procRoot>/self/mountinfo
  // Whether systemd manages this machine's cgroups (then cgroupfs is
  // never written behind its back); default: /run/systemd/system exists.
  std::optional<bool> systemdManagesCgroups;
  bool useSystemd = true;
  bool useCgroupfs = true;
  // The directory of our cgroupfs groups below the hierarchy's root; tests
  // that share a machine with other runs name one of their own.
  std::string cgroupTop = "/wattwarden";
};

class BandBudget {
 public:
  explicit BandBudget(BudgetEnvironment env = {});
  ~BandBudget();

  void configure(const BandSettings& settings);
  BandMechanism mechanism();

  // How a caller's per-thread controls are asked to take a live process out:
  // by what `record` holds; or, for a process no record covers, the plain way
  // out for every thread (kDefault: an entry of a journal that recorded
  // budgets only) or for the threads that carry the band's whole mark only
  // (kMarked).
  enum class Restore { kRecord, kDefault, kMarked };
  using RestoreThreads = std::function<SysResult(int32_t pid, const BandRecord* record, Restore how)>;

  // Puts `record.process` into the band: journals `record` (and a budget
  // where one can be had) in one write, then runs `moveIn` (the per-thread
  // controls), then gives the budget. `sameProcess` says whether the pid
  // still names that process; it is asked after the per-thread controls and
  // after the move into a group or scope, and when it has ended everything
  // is undone (a process that took the pid meanwhile goes back to where the
  // ended one came from) and the answer is ESRCH. A process already in the
  // band keeps its record (its threads show the band now, not what they
  // had). Nothing is changed when the journal cannot be written (its error
  // number) or `moveIn` fails (its error). An empty `moveIn`: the budget only.
  SysResult enterBand(const BandRecord& record, const std::function<SysResult()>& moveIn,
                      const std::function<bool()>& sameProcess);
  // Takes `pid` out of the band. With `expected`, only when the pid still
  // names that process: otherwise nothing is touched, the journal's entries
  // for the pid are dropped, and the answer is ESRCH. Without it, the journal's
  // record tells the process apart the same way; a process that none covers
  // is given to `restore` with Restore::kMarked, unless the journal listed
  // an ended process under its pid. The record goes from the journal in the
  // same write as the budget's entry. When the journal cannot be locked the
  // process still leaves, the plain way (kDefault with `expected`, else
  // kMarked).
  SysResult leaveBand(int32_t pid, std::optional<ProcessStamp> expected,
                      const RestoreThreads& restore);

  // The budget alone, for a process whose per-thread controls are not ours
  // to change (tests of the mechanisms).
  void enter(int32_t pid);
  void leave(int32_t pid);
  // See ProcessSource::releaseLeftovers. `restore` takes a live process's
  // threads out of the per-thread band (by its record where there is one).
  size_t releaseLeftovers(bool everything, const RestoreThreads& restore);

  // Why the process would get no budget, though the band caps CPU here:
  // the limits it is under would be lifted. Nothing when it would get one
  // (or none could be had anyway). Reads only.
  std::optional<std::string> budgetDeclined(int32_t pid);

  // Whether the band caps CPU here (a mechanism was chosen).
  bool capsCpu();
  // Match Charger's smooth actuator: asks for `cpus` CPUs (finite, at least
  // 0) for `pid`, whose group then gets the sum of what its members asked,
  // in one write (none when that leaves the group's quota as it is). The
  // pid must still name the process its journal entry was made for.
  // Nothing when the pid holds no budget (not in the band yet, or planning
  // declined it); ENOTSUP when the band has no budget at all; ESRCH when
  // the process is gone. When the last member with an ask leaves a group
  // that others still hold, the group goes back to the band's budget.
  // With `expectedStart`, the pid must name the process that started then
  // (ESRCH otherwise).
  std::optional<SysResult> setQuota(int32_t pid, double cpus,
                                    std::optional<uint64_t> expectedStart = std::nullopt);

 private:
  void choose();
  // Lets the cgroupfs mechanisms undo what only their records in `journal`
  // still account for; whether the journal changed.
  bool settle(Journal& journal);
  // Connects to the user's manager once; why it cannot carry budgets, or
  // nothing when it can.
  std::optional<std::string> connectSystemd();
  BudgetMechanism* mechanismFor(BudgetKind kind);
  std::optional<ProcessStamp> holder() const;
  // The journal: the file under its lock, else this run's memory.
  struct Held;
  std::optional<Held> hold();
  Journal load(const Held& held) const;
  int store(const Held& held, const Journal& journal);
  // Drops the pid's budget entries whose process is not `current` (none: the
  // pid names no process), releasing their budgets; whether any went.
  bool dropStaleEntries(Journal& journal, int32_t pid, const std::optional<ProcessStamp>& current);
  using GroupKey = std::pair<BudgetKind, std::string>;
  // Writes the group's quota from its members' asks (the band's budget when
  // none asks), unless it has that value already.
  int writeGroupQuota(const GroupKey& group, BudgetMechanism& mechanism);
  // After an entry was released: its ask goes, and the quota of its group,
  // when others still hold it, follows the asks that remain.
  void forgetQuota(const JournalEntry& entry, bool lastOfGroup, BudgetMechanism& mechanism);

  BudgetEnvironment env_;
  BandSettings settings_;
  std::mutex mu_;
  bool chosen_ = false;
  BandMechanism description_;
  std::optional<BudgetKind> kind_;  // the mechanism that budgets new entries
  std::unique_ptr<JournalFile> journal_;
  Journal memory_;  // without a journal file: this run's records
  std::optional<std::vector<CgroupMount>> mounts_;
  std::shared_ptr<SystemdUserManager> manager_;
  bool managerTried_ = false;
  std::optional<std::string> systemdWhy_;
  std::unique_ptr<BudgetMechanism> v1_, v2_, systemd_;
  std::optional<ProcessStamp> self_;

  // What the smooth actuator asked, per pid, and what it last wrote, per group.
  struct QuotaAsk {
    ProcessStamp process;
    GroupKey group;
    double cpus = 0;
  };
  std::map<int32_t, QuotaAsk> asks_;
  std::map<GroupKey, uint64_t> written_;
};

}  // namespace ww::lnx
