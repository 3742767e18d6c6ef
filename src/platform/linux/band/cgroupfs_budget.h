// The CPU budget through cgroupfs, where this program may write the cpu
// controller's hierarchy itself (root on a machine whose cgroups no systemd
// manages). Each application in the band gets a group of ours,
// /wattwarden/band-PID-START under the hierarchy's root (the top directory
// may be named otherwise, for tests that share a machine), with a CFS quota of
// the budget and the idle weight; a process whose parent is in such a group
// joins that group, so a process tree shares one budget. Out of the band a
// process goes back to the group it came from; the last one out takes the
// group's other tasks (children started inside) back with it and removes the
// group.
//
// cgroup v1: cpu.cfs_period_us / cpu.cfs_quota_us, cpu.idle (else
// cpu.shares 2). cgroup v2: cpu.max, cpu.idle (else cpu.weight 1), with the
// cpu controller enabled down to our groups.
//
// A process under limits our group would lift keeps its group: where its
// own group or an ancestor below the hierarchy's root sets a memory, pids,
// io, cpuset or CPU quota limit (v2), or a CFS quota (v1's cpu hierarchy,
// the only one a move changes there), it stays in the band with the
// per-thread controls only, and declines() says why.
//
// Out of the band a process goes back to its group, else to the nearest
// ancestor of it that still exists and takes it. On v2, the cpu controller
// switched on at the hierarchy's root for our groups is switched off again
// when the last of them goes, if this program switched it on (the journal
// records that before the switch).
//
// Match Charger's smooth actuator rewrites a group's quota in place
// (cpu.cfs_quota_us, or cpu.max with the same period); the group still goes
// as a whole when its last process leaves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/band/budget_mechanism.h"

namespace ww::lnx {

struct CgroupfsLayout {
  bool unified = false;       // cgroup v2
  std::string mountPoint;     // where the hierarchy with the cpu controller is mounted
  std::string mountRoot = "/";  // the hierarchy path mounted there
};

class CgroupfsBudget : public BudgetMechanism {
 public:
  // `top`: the directory of our groups below the hierarchy's root.
  CgroupfsBudget(CgroupfsLayout layout, std::string procRoot, int percent,
                 std::string top = std::string(kDefaultTop));

  static constexpr std::string_view kDefaultTop = "/wattwarden";

  // Why this program cannot budget through `layout`; nothing when it can.
  static std::optional<std::string> unusable(const CgroupfsLayout& layout);

  std::string describe() const override;
  std::optional<JournalEntry> plan(const ProcessStamp& process, const Journal& journal) override;
  bool apply(const JournalEntry& entry, const Journal& journal) override;
  void release(const JournalEntry& entry, bool processMatches, bool lastOfGroup) override;
  size_t sweepUnjournalled(const Journal& journal) override;
  int setQuota(const JournalEntry& entry, uint64_t value) override;
  std::optional<std::string> declines(const ProcessStamp& process) override;
  void prepare(const JournalEntry& entry, Journal& journal) override;
  bool settle(Journal& journal) override;

  // The group a process is in now, in the journal's terms; nothing when it
  // cannot be read or lies outside the mounted part of the hierarchy.
  std::optional<std::string> groupOf(int32_t pid) const;
  // The directory of a group path.
  std::string dirOf(const std::string& group) const;

 private:
  BudgetKind kind() const;
  bool isOurGroup(std::string_view path) const;
  bool createGroup(const std::string& group) const;
  void emptyAndRemove(const std::string& group, const std::string& origin) const;
  int moveTo(const std::string& group, int32_t pid) const;
  // Into `origin`, else the nearest ancestor of it that exists and takes it.
  void moveBack(const std::string& origin, int32_t pid) const;
  // The first limit `group` or an ancestor below the root sets, as a reason.
  std::optional<std::string> limitAbove(const std::string& group) const;
  // Whether a group other than ours uses the cpu controller at the root
  // (so switching it off would take settings from someone else).
  bool othersUseCpu() const;
  EnabledController cpuRecord() const;

  CgroupfsLayout layout_;
  std::string procRoot_;
  int percent_;
  std::string top_;
  std::string groupPrefix_;  // top_ + "/band-"
};

}  // namespace ww::lnx
