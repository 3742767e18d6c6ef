// The CPU budget of the background band on Linux: chooses, once, how this
// machine can cap a background application's CPU (the user's systemd
// manager, else cgroupfs where we may write it, else nothing), journals
// every budget before it is set, and undoes what earlier runs left.
//
// The per-thread controls (I/O class, efficiency cores, utilisation clamp)
// are BackgroundBand's; this adds the budget on top wherever the system
// allows it. A process that cannot have a budget is still in the band, with
// lower priority only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/band_journal.h"
#include "platform/linux/budget_mechanism.h"
#include "platform/linux/cgroup_parse.h"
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

  // The process has just entered the band: give it a budget where possible.
  void enter(int32_t pid);
  // The process leaves the band: take back what we set for it.
  void leave(int32_t pid);
  // See ProcessSource::releaseLeftovers. `clearThreads` takes a live
  // process's threads out of the per-thread band.
  size_t releaseLeftovers(bool everything, const std::function<void(int32_t)>& clearThreads);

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
  std::optional<SysResult> setQuota(int32_t pid, double cpus);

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
