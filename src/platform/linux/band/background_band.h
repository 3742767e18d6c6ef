// The background band on Linux: the kernel's scheduling and I/O controls that
// an unprivileged user may set on their own threads and take back again.
//
// In the band a thread gets
//  - I/O priority class idle (ioprio_set);
//  - on a CPU with two kinds of core, an affinity to the efficiency cores;
//  - uclamp_max kBackgroundUtilMax where the kernel has utilisation clamping;
//  - SCHED_IDLE, only when the program holds CAP_SYS_NICE, since leaving
//    SCHED_IDLE needs that right (or an RLIMIT_NICE) and the band must always be
//    reversible. Only SCHED_OTHER threads enter it; real-time and batch threads
//    keep their policy.
//
// Before a thread enters, readThread takes what it had (band_journal.h keeps
// it), and leaving puts exactly that back (restoreThread): the I/O class and
// level, the affinity, the clamp, the policy. Only a thread that no record
// covers (an older build's leftover) gets the plain way out
// (applyToThread(…, false)): class none, every CPU, no clamp, SCHED_OTHER;
// and only when it carries the band's whole mark (carriesFullMark), so that a
// process that chose an idle I/O class or SCHED_IDLE itself is left alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/band/band_journal.h"

namespace ww::lnx {

// uclamp_max of a thread in the band and out of it, on the kernel's 0..1024
// scale of a CPU's capacity.
inline constexpr uint32_t kBackgroundUtilMax = 256;
inline constexpr uint32_t kFullUtil = 1024;

// The CPUs of a sysfs CPU list such as "0-3,8,10-11\n", ascending and without
// repeats; nothing when the text is malformed. An empty text is an empty list.
std::optional<std::vector<int>> parseCpuList(std::string_view text);
// The list's text in that form ("0-3,8"), for ascending CPUs without repeats.
std::string formatCpuList(const std::vector<int>& cpus);

// The efficiency cores of a CPU with two kinds of core, read under `sysRoot`
// (normally "/sys"). Intel hybrid parts list them as the CPUs of the cpu_atom
// PMU (bus/event_source/devices/cpu_atom/cpus, next to cpu_core/cpus); other
// parts (ARM big.LITTLE) give each CPU a cpu_capacity
// (devices/system/cpu/cpuN/cpu_capacity) and the efficiency cores are those
// below the largest. Empty when every core is of one kind or nothing is known.
std::vector<int> detectEfficiencyCores(const std::string& sysRoot);

// Whether the program's effective capability set holds CAP_SYS_NICE.
bool holdsSysNice();

class BackgroundBand {
 public:
  explicit BackgroundBand(std::vector<int> efficiencyCores);

  const std::vector<int>& efficiencyCores() const { return eCores_; }

  // Moves one thread into the band or out of it. 0 when done; ESRCH when the
  // thread does not exist (any more); otherwise the error number of the first
  // control the kernel refused (EPERM for another user's thread). A control
  // that does not apply to this thread or kernel is passed over: an affinity
  // outside the thread's cpuset (EINVAL) or that the thread may not change,
  // a kernel without utilisation clamping (from then on it is not tried).
  int applyToThread(int32_t tid, bool on, bool sysNice);

  // What the thread has now, of every control the band may change (the
  // start time is the caller's to fill in); nothing when it is gone or
  // cannot be read.
  std::optional<ThreadOriginals> readThread(int32_t tid) const;
  // Puts back what `was` records, for the controls the band changes on this
  // machine, each only while the thread still shows the band's value (one
  // it set itself since stays). The policy goes back only from SCHED_IDLE,
  // and only to a policy the band moves from. 0, ESRCH or the first
  // refusal, as applyToThread.
  int restoreThread(int32_t tid, const ThreadOriginals& was);
  // Whether the thread shows every control the band sets here: class idle
  // and, of the clamp, the efficiency cores and SCHED_IDLE (with
  // `sysNice`), each that this machine's band uses; false where the band
  // uses no control besides the I/O class, which alone tells nothing.
  bool carriesFullMark(int32_t tid, bool sysNice) const;

  bool clampsUtilisation() const { return utilClampAvailable_.load(std::memory_order_relaxed); }

 private:
  int setIoPriority(int32_t tid, bool on);
  int setAffinity(int32_t tid, bool on);
  int setUtilClamp(int32_t tid, uint32_t utilMax);
  int setIdlePolicy(int32_t tid, bool on);

  std::vector<int> eCores_;
  std::atomic<bool> utilClampAvailable_;
};

}  // namespace ww::lnx
