// The user's processes from /proc, and the background band through the
// kernel's reversible scheduling and I/O controls. Every act on a process in
// the band (entering, leaving, a quota) checks that its pid still names the
// process meant, by its start time, and holds a pidfd on it across the change
// where the kernel has them; a pid that names another process is never touched.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/band/background_band.h"
#include "platform/linux/band/band_budget.h"
#include "platform/linux/procs/kept_stat_files.h"
#include "platform/linux/base/unique_fd.h"
#include "platform/process_source.h"

namespace ww::lnx {

// Owner of a process: the effective uid, read as the owner of the /proc/PID
// directory. The kernel gives that directory the task's effective uid and gid
// whatever its dumpable state (fs/proc/base.c, task_dump_owner: only the other
// entries below /proc/PID turn to root for a non-dumpable task), which is why
// ps reads the owner the same way; /proc/PID/status is far dearer to produce.
//
// Kernel threads are recognised by PF_KTHREAD in the flags of stat, the test
// the kernel itself uses. Pid 2 / parent 2 is not a safe test: in a pid
// namespace pid 2 is an ordinary process and kthreadd is not visible at all,
// and children that kthreadd spawns for user-mode helpers are real processes.
//
// Each process's stat descriptor stays open while the process lives
// (kept_stat_files.h): a listing of every process each second then costs
// two system calls a process, the owner and one pread, instead of four.
//
// All calls may run on several threads at once (the governor's tick on the
// main thread, a calibration on the worker): the /proc directory is opened
// once and then only read, every listing opens its own position on it, all
// buffers live on the caller's stack, and the kept descriptors serialise
// themselves. The band's state is the budget's, which serialises itself,
// and the per-thread controls', which keep only an atomic flag.
class LinuxProcessSource : public ProcessSource {
 public:
  // `procRoot` stands for /proc; `sysRoot` for /sys, read once here to learn
  // whether the CPU has efficiency cores.
  // `budget` says where the band's CPU budget may come from (by default:
  // whatever this machine offers, found at the first need).
  explicit LinuxProcessSource(std::string procRoot = "/proc", std::string sysRoot = "/sys",
                              std::optional<BudgetEnvironment> budget = std::nullopt);
  ~LinuxProcessSource() override;

  // The numeric entries of /proc in directory order. The descriptors kept
  // for processes it no longer shows are closed.
  std::optional<std::vector<int32_t>> listPids() override;
  // Parent, owner, the name cut to 15 bytes and the CPU times; nothing for
  // a kernel thread or a process that is gone.
  std::optional<ShortInfo> shortInfo(int32_t pid) override;
  // EINVAL for a negative pid; pid 0 is this process. Every thread of the
  // process is moved, threads that start during the walk included. A thread
  // that exits meanwhile is no failure; a process with no live thread left
  // (a zombie included) is ESRCH. Into the band is all or nothing: when the
  // kernel refuses a thread (EPERM for another user's process), the threads
  // already moved are moved back and the error is returned. Out of the band
  // goes on through every thread and returns the first refusal. Kernel
  // threads are refused (EPERM): they are not user processes. A process that
  // entered gets a CPU budget where the machine allows it (band_budget.h);
  // one that leaves has its budget taken back.
  //
  // Entering journals what every thread had first (band_budget.h); leaving
  // puts that back. Leaving a pid the journal does not list takes out only
  // threads that carry the band's whole mark (an older build's leftovers),
  // the plain way; any other process is left as it is (still 0).
  SysResult setInBand(int32_t pid, bool on) override;
  // Only while `pid` names the process that started at `startTicks`:
  // otherwise ESRCH, nothing is changed, and a journal entry of that pid
  // that belongs to an ended process is dropped.
  SysResult setInBandOf(int32_t pid, uint64_t startTicks, bool on) override;
  // Linux has no per-process energy counter.
  std::optional<EnergyReading> energy(int32_t pid) override;
  // The raw bytes of the /proc/PID/exe link.
  std::optional<std::string> executablePath(int32_t pid) override;
  uint32_t realUid() const override;
  int32_t ownPid() const override;
  void configureBand(const BandSettings& settings) override { budget_.configure(settings); }
  BandMechanism bandMechanism() override {
    BandMechanism m = budget_.mechanism();
    m.efficiencyCores = !band_.efficiencyCores().empty();
    return m;
  }
  std::optional<std::string> bandBudgetDeclined(int32_t pid) override {
    return budget_.budgetDeclined(pid);
  }
  size_t releaseLeftovers(bool everything) override;
  // A pid not in the band yet enters it as setInBand puts it there
  // (the per-thread controls, then the budget, journalled first); then the
  // quota of the budget's group that holds it is set. All or nothing: when
  // the process gets no budget here (ENOTSUP) or the quota cannot be
  // written, a process this call put into the band is taken out again (a
  // process already in the band without a budget cannot be told from one
  // that was not, and comes out too).
  // EINVAL for a negative pid or a quota that is negative, not finite, or
  // beyond any machine; pid 0 is this process.
  SysResult setBandQuota(int32_t pid, double cpus) override;
  bool bandQuotaAvailable() override { return budget_.capsCpu(); }
  SysResult setBandQuotaOf(int32_t pid, uint64_t startTicks, double cpus) override;

  // The CPUs the band confines a thread to; empty on a CPU with one kind of core.
  const std::vector<int>& efficiencyCores() const { return band_.efficiencyCores(); }

 private:
  std::optional<ShortInfo> readFresh(int32_t pid);
  SysResult enter(int32_t pid, std::optional<uint64_t> expectedStart);
  SysResult leave(int32_t pid, std::optional<uint64_t> expectedStart);
  SysResult quota(int32_t pid, double cpus, std::optional<uint64_t> expectedStart);
  SysResult restore(int32_t pid, const BandRecord* record, BandBudget::Restore how);
  // What the live threads of the process have now: the leader's first,
  // then each thread whose values differ from the first's.
  std::vector<ThreadOriginals> readOriginals(int32_t pid, bool skipLeader);
  std::optional<uint64_t> threadStart(int32_t pid, int32_t tid) const;
  // Runs `act` on every thread of the process, threads that start during the
  // walk included; see setInBand for the answers. `act` gives 0,
  // ESRCH for a thread that is gone, kPassedOver for one it leaves as it is,
  // or an error. With `undo`, the first error undoes what was done.
  static constexpr int kPassedOver = -1;
  SysResult walkThreads(int32_t pid, bool skipLeader, const std::function<int(int32_t)>& act,
                        const std::function<void(int32_t)>& undo);

  std::string procRoot_;
  UniqueFd procFd_;
  int procError_ = 0;  // why procRoot could not be opened
  BackgroundBand band_;
  std::string cgroupTop_;  // where our cgroupfs groups are (BudgetEnvironment)
  BandBudget budget_;
  KeptStatFiles kept_;
};

}  // namespace ww::lnx
