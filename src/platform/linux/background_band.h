// The background band on Linux: the kernel's scheduling and I/O controls that
// an unprivileged user may set on their own threads and take back again.
//
// In the band a thread gets
//  - I/O priority class idle (ioprio_set); out of it: class none, which lets
//    the kernel derive the I/O priority from the nice value again;
//  - on a CPU with two kinds of core, an affinity to the efficiency cores; out
//    of it: every CPU (the kernel keeps it within the task's cpuset);
//  - uclamp_max kBackgroundUtilMax where the kernel has utilisation clamping;
//    out of it: kFullUtil, no clamp;
//  - SCHED_IDLE, only when the program holds CAP_SYS_NICE, since leaving
//    SCHED_IDLE needs that right (or an RLIMIT_NICE) and the band must always be
//    reversible. Only SCHED_OTHER threads enter it; out of the band SCHED_IDLE
//    threads return to SCHED_OTHER. Real-time and batch threads keep their
//    policy.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ww::lnx {

// uclamp_max of a thread in the band and out of it, on the kernel's 0..1024
// scale of a CPU's capacity.
inline constexpr uint32_t kBackgroundUtilMax = 256;
inline constexpr uint32_t kFullUtil = 1024;

// The CPUs of a sysfs CPU list such as "0-3,8,10-11\n", ascending and without
// repeats; nothing when the text is malformed. An empty text is an empty list.
std::optional<std::vector<int>> parseCpuList(std::string_view text);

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

 private:
  int setIoPriority(int32_t tid, bool on);
  int setAffinity(int32_t tid, bool on);
  int setUtilClamp(int32_t tid, bool on);
  int setIdlePolicy(int32_t tid, bool on);

  std::vector<int> eCores_;
  std::atomic<bool> utilClampAvailable_{true};
};

}  // namespace ww::lnx
