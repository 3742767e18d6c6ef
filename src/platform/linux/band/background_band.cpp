#include "platform/linux/band/background_band.h"
#include "util/text.h"

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include "platform/linux/base/proc_parse.h"
#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {
namespace {

// --- Kernel interfaces, declared here after the kernel's ABI ---------------

// ioprio_set(2): `which` selects a single task by id; the value packs the
// class into the bits from 13 up.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioNone = 0;
constexpr int kIoprioLevelMask = (1 << kIoprioClassShift) - 1;
constexpr int kIoprioWhoGet = 1;

// sched_setattr(2) / sched_getattr(2): the attribute record up to the
// utilisation clamps (the kernel's second layout, 56 bytes).
struct SchedAttr {
  uint32_t size;
  uint32_t schedPolicy;
  uint64_t schedFlags;
  int32_t schedNice;
  uint32_t schedPriority;
  uint64_t schedRuntime;
  uint64_t schedDeadline;
  uint64_t schedPeriod;
  uint32_t schedUtilMin;
  uint32_t schedUtilMax;
};
static_assert(sizeof(SchedAttr) == 56);
constexpr uint64_t kSchedFlagResetOnFork = 0x01;
constexpr uint64_t kSchedFlagKeepPolicy = 0x08;
constexpr uint64_t kSchedFlagKeepParams = 0x10;
constexpr uint64_t kSchedFlagUtilClampMax = 0x40;

// capget(2), third header version: two 32-bit words per set.
struct CapHeader {
  uint32_t version;
  int pid;
};
struct CapData {
  uint32_t effective;
  uint32_t permitted;
  uint32_t inheritable;
};
constexpr uint32_t kCapabilityVersion3 = 0x20080522;
constexpr int kCapSysNice = 23;

int errorOf(long rc) { return rc == 0 ? 0 : errno; }



std::vector<int> intelEfficiencyCores(const std::string& sysRoot) {
  const std::string pmus = sysRoot + "/bus/event_source/devices/";
  const auto atomText = readSmallFile(pmus + "cpu_atom/cpus");
  const auto coreText = readSmallFile(pmus + "cpu_core/cpus");
  if (!atomText || !coreText) return {};
  auto atom = parseCpuList(*atomText);
  const auto core = parseCpuList(*coreText);
  if (!atom || !core || atom->empty() || core->empty()) return {};
  return std::move(*atom);
}

std::vector<int> capacityEfficiencyCores(const std::string& sysRoot) {
  const std::string cpus = sysRoot + "/devices/system/cpu";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(cpus.c_str()), ::closedir);
  if (!dir) return {};
  std::map<int, uint64_t> capacity;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, 3) != "cpu") continue;
    const auto id = parseDecimal(name.substr(3));
    if (!id || *id >= CPU_SETSIZE) continue;
    const auto text = readSmallFile(cpus + "/" + std::string(name) + "/cpu_capacity");
    if (!text) continue;
    if (const auto value = parseDecimal(trimmed(*text))) capacity[static_cast<int>(*id)] = *value;
  }
  if (capacity.empty()) return {};
  uint64_t largest = 0;
  for (const auto& [id, value] : capacity) largest = std::max(largest, value);
  std::vector<int> efficient;
  for (const auto& [id, value] : capacity) {
    if (value < largest) efficient.push_back(id);
  }
  return efficient;
}

// The kernel has these settings exactly when it was built with utilisation
// clamping for tasks.
bool kernelHasUtilClamp() { return ::access("/proc/sys/kernel/sched_util_clamp_max", F_OK) == 0; }

std::vector<int> cpusOf(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

}  // namespace

std::optional<std::vector<int>> parseCpuList(std::string_view text) {
  text = trimmed(text);
  std::vector<int> cpus;
  if (text.empty()) return cpus;
  size_t pos = 0;
  for (;;) {
    const size_t comma = text.find(',', pos);
    const std::string_view item =
        text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    const size_t dash = item.find('-');
    const auto first = parseDecimal(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : parseDecimal(item.substr(dash + 1));
    if (!first || !last || *first > *last || *last >= CPU_SETSIZE) return std::nullopt;
    for (uint64_t cpu = *first; cpu <= *last; ++cpu) cpus.push_back(static_cast<int>(cpu));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  return cpus;
}

std::string formatCpuList(const std::vector<int>& cpus) {
  std::string text;
  for (size_t i = 0; i < cpus.size();) {
    size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(cpus[i]);
    if (j > i) text += '-' + std::to_string(cpus[j]);
    i = j + 1;
  }
  return text;
}

std::vector<int> detectEfficiencyCores(const std::string& sysRoot) {
  auto intel = intelEfficiencyCores(sysRoot);
  if (!intel.empty()) return intel;
  return capacityEfficiencyCores(sysRoot);
}

bool holdsSysNice() {
  CapHeader header{kCapabilityVersion3, 0};
  CapData data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[kCapSysNice / 32].effective & (1U << (kCapSysNice % 32))) != 0;
}

BackgroundBand::BackgroundBand(std::vector<int> efficiencyCores)
    : eCores_(std::move(efficiencyCores)), utilClampAvailable_(kernelHasUtilClamp()) {}

std::optional<ThreadOriginals> BackgroundBand::readThread(int32_t tid) const {
  ThreadOriginals t;
  t.tid = tid;
  const long ioprio = ::syscall(SYS_ioprio_get, kIoprioWhoGet, tid);
  if (ioprio < 0) return std::nullopt;
  t.ioClass = static_cast<int>(ioprio >> kIoprioClassShift) & 0x7;
  t.ioLevel = static_cast<int>(ioprio & kIoprioLevelMask) & 0x7;
  SchedAttr attr{};
  if (::syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) != 0) return std::nullopt;
  t.policy = static_cast<int>(attr.schedPolicy);
  t.resetOnFork = (attr.schedFlags & kSchedFlagResetOnFork) != 0;
  t.nice = attr.schedNice;
  t.priority = attr.schedPriority;
  if (clampsUtilisation()) {
    t.utilMin = attr.schedUtilMin;
    t.utilMax = attr.schedUtilMax;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(tid, sizeof set, &set) == 0) t.affinity = cpusOf(set);
  return t;
}

int BackgroundBand::restoreThread(int32_t tid, const ThreadOriginals& was) {
  // Each control goes back only while it shows what the band set: a value
  // the thread chose for itself since is its own.
  const long ioprio = ::syscall(SYS_ioprio_get, kIoprioWhoGet, tid);
  if (ioprio < 0) return errno;
  if (ioprio == (kIoprioClassIdle << kIoprioClassShift)) {
    const int value = (was.ioClass << kIoprioClassShift) | was.ioLevel;
    if (const int error = errorOf(::syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, value))) {
      return error;
    }
  }
  if (!eCores_.empty() && !was.affinity.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(tid, sizeof set, &set) == 0 && cpusOf(set) == eCores_) {
      CPU_ZERO(&set);
      for (const int cpu : was.affinity) CPU_SET(cpu, &set);
      int error = errorOf(::sched_setaffinity(tid, sizeof set, &set));
      // None of those CPUs is in the thread's cpuset now: every CPU it may have.
      if (error == EINVAL) error = setAffinity(tid, false);
      if (error != 0 && error != EINVAL && error != EBUSY) return error;
    }
  }
  if (was.utilMax && clampsUtilisation()) {
    SchedAttr attr{};
    if (::syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) == 0 &&
        attr.schedUtilMax == kBackgroundUtilMax) {
      if (const int error = setUtilClamp(tid, *was.utilMax)) return error;
    }
  }
  const int current = ::sched_getscheduler(tid);
  if (current < 0) return errno;
  if ((current & ~SCHED_RESET_ON_FORK) == SCHED_IDLE && was.policy == SCHED_OTHER) {
    const sched_param param{0};
    const int flags = was.resetOnFork ? SCHED_RESET_ON_FORK : 0;
    return errorOf(::sched_setscheduler(tid, SCHED_OTHER | flags, &param));
  }
  return 0;
}

bool BackgroundBand::carriesFullMark(int32_t tid, bool sysNice) const {
  const long ioprio = ::syscall(SYS_ioprio_get, kIoprioWhoGet, tid);
  if (ioprio < 0 || (ioprio >> kIoprioClassShift) != kIoprioClassIdle) return false;
  bool other = false;
  if (clampsUtilisation()) {
    SchedAttr attr{};
    if (::syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) != 0) return false;
    if (attr.schedUtilMax != kBackgroundUtilMax) return false;
    other = true;
  }
  if (!eCores_.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(tid, sizeof set, &set) != 0 || cpusOf(set) != eCores_) return false;
    other = true;
  }
  if (sysNice) {
    const int policy = ::sched_getscheduler(tid);
    if (policy < 0 || (policy & ~SCHED_RESET_ON_FORK) != SCHED_IDLE) return false;
    other = true;
  }
  return other;
}

int BackgroundBand::applyToThread(int32_t tid, bool on, bool sysNice) {
  // The I/O class goes first: it is the one control every kernel has, so its
  // answer tells whether the thread exists and may be changed by us.
  if (const int error = setIoPriority(tid, on)) return error;
  if (const int error = setAffinity(tid, on)) return error;
  if (const int error = setUtilClamp(tid, on ? kBackgroundUtilMax : kFullUtil)) return error;
  if (sysNice) {
    if (const int error = setIdlePolicy(tid, on)) return error;
  }
  return 0;
}

int BackgroundBand::setIoPriority(int32_t tid, bool on) {
  const int value = on ? (kIoprioClassIdle << kIoprioClassShift) : kIoprioNone;
  return errorOf(::syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, value));
}

int BackgroundBand::setAffinity(int32_t tid, bool on) {
  if (eCores_.empty()) return 0;  // one kind of core: affinity is left alone
  cpu_set_t set;
  CPU_ZERO(&set);
  if (on) {
    for (const int cpu : eCores_) CPU_SET(cpu, &set);
  } else {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
  }
  const int error = errorOf(::sched_setaffinity(tid, sizeof set, &set));
  // EINVAL: none of the efficiency cores is in the thread's cpuset;
  // EBUSY: a deadline thread, whose CPUs are fixed by its root domain.
  if (error == EINVAL || error == EBUSY) return 0;
  return error;
}

int BackgroundBand::setUtilClamp(int32_t tid, uint32_t utilMax) {
  if (!utilClampAvailable_.load(std::memory_order_relaxed)) return 0;
  // Read the thread's attributes first: the kernel checks the nice value in
  // the record even when it keeps the parameters, and a niced thread would
  // otherwise refuse an unprivileged caller.
  SchedAttr attr{};
  if (::syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) != 0) {
    return errno == ESRCH ? ESRCH : 0;
  }
  attr.size = sizeof attr;
  attr.schedFlags = kSchedFlagKeepPolicy | kSchedFlagKeepParams | kSchedFlagUtilClampMax;
  attr.schedUtilMax = utilMax;
  const int error = errorOf(::syscall(SYS_sched_setattr, tid, &attr, 0));
  switch (error) {
    case EOPNOTSUPP:  // built without utilisation clamping
    case E2BIG:       // older than the clamps' record layout
      utilClampAvailable_.store(false, std::memory_order_relaxed);
      return 0;
    case EINVAL:  // not for this thread (or an older kernel without the flag)
      return 0;
    default:
      return error;
  }
}

int BackgroundBand::setIdlePolicy(int32_t tid, bool on) {
  const int current = ::sched_getscheduler(tid);
  if (current < 0) return errno;
  const int resetOnFork = current & SCHED_RESET_ON_FORK;
  const int policy = current & ~SCHED_RESET_ON_FORK;
  const int from = on ? SCHED_OTHER : SCHED_IDLE;
  const int to = on ? SCHED_IDLE : SCHED_OTHER;
  if (policy != from) return 0;
  const sched_param param{0};
  return errorOf(::sched_setscheduler(tid, to | resetOnFork, &param));
}

}  // namespace ww::lnx
