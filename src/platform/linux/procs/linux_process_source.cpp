#include "platform/linux/procs/linux_process_source.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "platform/linux/band/band_groups.h"
#include "platform/linux/band/budget_files.h"
#include "platform/linux/base/pid_handle.h"
#include "platform/linux/base/proc_parse.h"

namespace ww::lnx {
namespace {

// Bounded passes over /proc/PID/task: a pass that finds no new thread ends
// the walk.
constexpr int kMaxThreadPasses = 4;

// The kernel's name field is 15 bytes long.
constexpr size_t kShortNameBytes = 15;

// Bytes of /proc/PID/stat read at once: the fields we use sit in the first
// hundred or so (the name takes at most 64), and the whole line is a few
// hundred. A longer line is cut, which the parser accepts once the flags are
// complete.
constexpr size_t kStatBytes = 1024;

// "PID" or "PID/<suffix>", NUL-terminated, in a caller's buffer.
class PidPath {
 public:
  PidPath(int32_t pid, const char* suffix = nullptr) {
    char* end = std::to_chars(buf_, buf_ + 11, pid).ptr;
    if (suffix != nullptr) {
      *end++ = '/';
      const size_t n = std::min(std::strlen(suffix), sizeof buf_ - 1 - static_cast<size_t>(end - buf_));
      std::memcpy(end, suffix, n);
      end += n;
    }
    *end = '\0';
  }
  const char* c_str() const { return buf_; }

 private:
  char buf_[32];
};

// getdents64(2) records: inode (8), offset (8), record length (2), type (1),
// then the NUL-terminated name.
constexpr size_t kDirentLengthOffset = 16;
constexpr size_t kDirentNameOffset = 19;

// The entries of an open directory whose names are pids, in directory order;
// nothing when the directory cannot be read.
std::optional<std::vector<int32_t>> readPidEntries(int dirFd) {
  std::vector<int32_t> pids;
  std::vector<char> buf(32 * 1024);
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dirFd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return pids;
    size_t offset = 0;
    while (offset + kDirentNameOffset < static_cast<size_t>(n)) {
      uint16_t length = 0;
      std::memcpy(&length, buf.data() + offset + kDirentLengthOffset, sizeof length);
      if (length <= kDirentNameOffset || offset + length > static_cast<size_t>(n)) break;
      const char* name = buf.data() + offset + kDirentNameOffset;
      const std::string_view entry(name, ::strnlen(name, length - kDirentNameOffset));
      if (const auto pid = parsePidName(entry)) pids.push_back(*pid);
      offset += length;
    }
  }
}

std::optional<std::vector<int32_t>> listPidsIn(int parentFd, const char* path) {
  UniqueFd dir(::openat(parentFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  return readPidEntries(dir.get());
}

// The controls two threads have, apart from who they are.
bool sameControls(ThreadOriginals a, const ThreadOriginals& b) {
  a.tid = b.tid;
  a.start = b.start;
  return a == b;
}

int vanishedAsEsrch(int error) { return error == ENOENT ? ESRCH : error; }

// The table's fields of a record that is not a kernel thread's. The same line
// carries the CPU times that per-process energy needs, so that the energy
// pass of a tick need not read it again.
ShortInfo shortInfoOf(const StatRecord& record, uint32_t owner) {
  ShortInfo info{static_cast<uint32_t>(record.fields.ppid), owner,
                 std::string(record.fields.comm.substr(0, kShortNameBytes)), std::nullopt,
                 std::nullopt};
  if (record.times) {
    info.cpuTicks = record.times->cpuTicks;
    info.startTicks = record.times->startTime;
  }
  return info;
}

}  // namespace

namespace {
BudgetEnvironment budgetFor(const std::string& procRoot, std::optional<BudgetEnvironment> given) {
  if (given) return std::move(*given);
  BudgetEnvironment env;
  env.procRoot = procRoot;
  return env;
}
}  // namespace

LinuxProcessSource::LinuxProcessSource(std::string procRoot, std::string sysRoot,
                                       std::optional<BudgetEnvironment> budget)
    : procRoot_(std::move(procRoot)),
      procFd_(::open(procRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      procError_(procFd_ ? 0 : errno),
      band_(detectEfficiencyCores(sysRoot)),
      cgroupTop_(budget ? budget->cgroupTop : BudgetEnvironment{}.cgroupTop),
      budget_(budgetFor(procRoot_, std::move(budget))),
      kept_(KeptStatFiles::capFromLimit()) {}

LinuxProcessSource::~LinuxProcessSource() = default;

std::optional<std::vector<int32_t>> LinuxProcessSource::listPids() {
  if (!procFd_) return std::nullopt;
  // A fresh open of "." gives this listing its own directory position.
  auto pids = listPidsIn(procFd_.get(), ".");
  if (pids) kept_.listed(*pids);
  return pids;
}

std::optional<ShortInfo> LinuxProcessSource::shortInfo(int32_t pid) {
  if (!procFd_ || pid <= 0) return std::nullopt;
  KeptStatFiles::Slot slot = kept_.take(pid);
  if (!slot) return readFresh(pid);
  KeptStatFiles::Entry& kept = slot.mapped();
  // The owner first, from the directory: the same directory as when the
  // descriptor was opened means the same process, since the descriptor
  // holds that directory (a pid taken by a new process gets a new one). The
  // text last: if it reads, the process was still there when its owner was.
  struct stat owner {};
  if (::fstatat(procFd_.get(), PidPath(pid).c_str(), &owner, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;  // gone; the slot closes its descriptor
  }
  if (owner.st_dev == kept.dirDev && owner.st_ino == kept.dirIno) {
    if (kept.kernelThread) {  // and stays one
      kept_.putBack(std::move(slot));
      return std::nullopt;
    }
    char text[kStatBytes];
    ssize_t size;
    do {
      size = ::pread(kept.fd.get(), text, sizeof text, 0);
    } while (size < 0 && errno == EINTR);
    const auto record =
        size > 0 ? parseStatRecord(std::string_view(text, static_cast<size_t>(size))) : std::nullopt;
    // A changed start time is another process, whatever the directory said.
    if (record && record->fields.pid == pid && (record->fields.flags & kKernelThreadFlag) == 0 &&
        (!record->times || !kept.startTicks || record->times->startTime == *kept.startTicks)) {
      kept.startTicks = record->times ? std::optional(record->times->startTime) : std::nullopt;
      ShortInfo info = shortInfoOf(*record, static_cast<uint32_t>(owner.st_uid));
      kept_.putBack(std::move(slot));
      return info;
    }
  }
  // The pid names another process now, or the descriptor no longer reads:
  // read it afresh.
  slot = {};
  return readFresh(pid);
}

std::optional<ShortInfo> LinuxProcessSource::readFresh(int32_t pid) {
  // The open stat file pins this process. The owner is read next, from the
  // directory, and the text last: if the pid was reused in between, the old
  // process is gone and the read fails.
  UniqueFd statFd(::openat(procFd_.get(), PidPath(pid, "stat").c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!statFd) return std::nullopt;
  struct stat owner {};
  if (::fstatat(procFd_.get(), PidPath(pid).c_str(), &owner, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  char text[kStatBytes];
  ssize_t size;
  do {
    size = ::read(statFd.get(), text, sizeof text);
  } while (size < 0 && errno == EINTR);
  if (size <= 0) return std::nullopt;

  const auto record = parseStatRecord(std::string_view(text, static_cast<size_t>(size)));
  if (!record || record->fields.pid != pid) return std::nullopt;
  const bool kernelThread = (record->fields.flags & kKernelThreadFlag) != 0;
  std::optional<ShortInfo> info;
  if (!kernelThread) info = shortInfoOf(*record, static_cast<uint32_t>(owner.st_uid));
  KeptStatFiles::Entry kept;
  kept.fd = std::move(statFd);
  kept.dirDev = owner.st_dev;
  kept.dirIno = owner.st_ino;
  if (record->times) kept.startTicks = record->times->startTime;
  kept.kernelThread = kernelThread;
  kept_.keep(pid, std::move(kept));
  return info;
}

SysResult LinuxProcessSource::setInBand(int32_t pid, bool on) {
  if (pid < 0) return {EINVAL};
  if (!procFd_) return {procError_};
  const int32_t target = pid == 0 ? ownPid() : pid;
  return on ? enter(target, std::nullopt) : leave(target, std::nullopt);
}

SysResult LinuxProcessSource::setInBandOf(int32_t pid, uint64_t startTicks, bool on) {
  if (pid < 0) return {EINVAL};
  if (!procFd_) return {procError_};
  const int32_t target = pid == 0 ? ownPid() : pid;
  return on ? enter(target, startTicks) : leave(target, startTicks);
}

SysResult LinuxProcessSource::enter(int32_t pid, std::optional<uint64_t> expectedStart) {
  // The handle first: what is read after it, while it still holds, is of
  // the process it holds.
  const PidHandle handle(pid);
  if (handle.error() == ESRCH) return {ESRCH};
  char text[kStatBytes];
  const auto size = readOnceAt(procFd_.get(), PidPath(pid, "stat").c_str(), text, sizeof text);
  if (!size) return {vanishedAsEsrch(errno)};
  const auto stat = parseStatRecord(std::string_view(text, *size));
  if (!stat) return {EIO};
  if ((stat->fields.flags & kKernelThreadFlag) != 0) return {EPERM};
  if (!stat->times) return {EIO};
  const ProcessStamp stamp{pid, stat->times->startTime};
  if (expectedStart && stamp.start != *expectedStart) return {ESRCH};
  const auto same = [&] { return handle.valid() ? handle.stillThere() : isAlive(procRoot_, stamp); };
  if (!same()) return {ESRCH};
  // The kernel accepts every control on a zombie and changes nothing. Only the
  // leader lingers as one (other threads are released as they exit); its live
  // threads, if any, are still moved.
  const bool leaderExited = stat->fields.state == 'Z' || stat->fields.state == 'X';

  const BandRecord record{stamp, std::nullopt, readOriginals(pid, leaderExited)};
  if (record.threads.empty()) return {ESRCH};
  const bool sysNice = holdsSysNice();
  const auto moveIn = [&]() -> SysResult {
    return walkThreads(
        pid, leaderExited, [&](int32_t tid) { return band_.applyToThread(tid, true, sysNice); },
        [&](int32_t tid) {
          const auto was = std::find_if(record.threads.begin(), record.threads.end(),
                                        [&](const ThreadOriginals& t) { return t.tid == tid; });
          (void)band_.restoreThread(tid, was != record.threads.end() ? *was : record.threads.front());
        });
  };
  return budget_.enterBand(record, moveIn, same);
}

SysResult LinuxProcessSource::leave(int32_t pid, std::optional<uint64_t> expectedStart) {
  const auto expected =
      expectedStart ? std::optional(ProcessStamp{pid, *expectedStart}) : std::nullopt;
  return budget_.leaveBand(pid, expected,
                           [this](int32_t p, const BandRecord* record, BandBudget::Restore how) {
                             return restore(p, record, how);
                           });
}

SysResult LinuxProcessSource::restore(int32_t pid, const BandRecord* record,
                                      BandBudget::Restore how) {
  char text[kStatBytes];
  const auto size = readOnceAt(procFd_.get(), PidPath(pid, "stat").c_str(), text, sizeof text);
  if (!size) return {vanishedAsEsrch(errno)};
  const auto parsed = parseStatRecord(std::string_view(text, *size));
  if (!parsed) return {EIO};
  const StatFields* stat = &parsed->fields;
  if ((stat->flags & kKernelThreadFlag) != 0) return {EPERM};
  // Checked once more right before the change: the pid must still name the
  // process the record was made for.
  if (record != nullptr && (!parsed->times || parsed->times->startTime != record->process.start)) {
    return {ESRCH};
  }
  const bool leaderExited = stat->state == 'Z' || stat->state == 'X';
  const bool sysNice = holdsSysNice();
  switch (how) {
    case BandBudget::Restore::kRecord:
      if (record == nullptr || record->threads.empty()) break;
      return walkThreads(
          pid, leaderExited,
          [&](int32_t tid) {
            // A thread that started after the entry (or whose tid names a
            // later thread now) took the band from the thread that made it:
            // it gets the first thread's values.
            const auto start = threadStart(pid, tid);
            if (!start) return ESRCH;
            const auto was = std::find_if(
                record->threads.begin(), record->threads.end(),
                [&](const ThreadOriginals& t) { return t.tid == tid && t.start == *start; });
            return band_.restoreThread(tid,
                                       was != record->threads.end() ? *was : record->threads.front());
          },
          {});
    case BandBudget::Restore::kDefault:
      break;
    case BandBudget::Restore::kMarked:
      // In one of our groups or scopes: an earlier run's, whatever the
      // threads show.
      if (char groups[4096]; const auto n = readOnceAt(procFd_.get(), PidPath(pid, "cgroup").c_str(),
                                                         groups, sizeof groups)) {
        if (namesBandGroup(std::string_view(groups, *n), cgroupTop_)) break;
      }
      return walkThreads(
          pid, leaderExited,
          [&](int32_t tid) {
            if (!band_.carriesFullMark(tid, sysNice)) return kPassedOver;
            return band_.applyToThread(tid, false, sysNice);
          },
          {});
  }
  return walkThreads(
      pid, leaderExited, [&](int32_t tid) { return band_.applyToThread(tid, false, sysNice); }, {});
}

SysResult LinuxProcessSource::setBandQuota(int32_t pid, double cpus) {
  return quota(pid, cpus, std::nullopt);
}

SysResult LinuxProcessSource::setBandQuotaOf(int32_t pid, uint64_t startTicks, double cpus) {
  return quota(pid, cpus, startTicks);
}

SysResult LinuxProcessSource::quota(int32_t pid, double cpus, std::optional<uint64_t> expectedStart) {
  // Far beyond any machine; keeps the quota's microseconds within range.
  constexpr double kMaxQuotaCpus = 1e6;
  if (pid < 0 || !std::isfinite(cpus) || cpus < 0 || cpus > kMaxQuotaCpus) return {EINVAL};
  if (!procFd_) return {procError_};
  if (!budget_.capsCpu()) return {ENOTSUP};
  const int32_t target = pid == 0 ? ownPid() : pid;
  if (const auto result = budget_.setQuota(target, cpus, expectedStart)) return *result;
  // Not in the band yet: it enters as setInBand puts it there.
  const SysResult entered = enter(target, expectedStart);
  if (!entered.ok()) return entered;
  const SysResult result =
      budget_.setQuota(target, cpus, expectedStart).value_or(SysResult{ENOTSUP});
  if (!result.ok()) (void)leave(target, expectedStart);
  return result;
}

size_t LinuxProcessSource::releaseLeftovers(bool everything) {
  return budget_.releaseLeftovers(
      everything, [this](int32_t pid, const BandRecord* record, BandBudget::Restore how) {
        return restore(pid, record, how);
      });
}

std::optional<uint64_t> LinuxProcessSource::threadStart(int32_t pid, int32_t tid) const {
  char path[48];
  char* end = std::to_chars(path, path + 11, pid).ptr;
  std::memcpy(end, "/task/", 6);
  end = std::to_chars(end + 6, end + 17, tid).ptr;
  std::memcpy(end, "/stat", 6);
  char text[kStatBytes];
  const auto size = readOnceAt(procFd_.get(), path, text, sizeof text);
  if (!size) return std::nullopt;
  const auto times = parseProcTimes(std::string_view(text, *size));
  if (!times || times->pid != tid) return std::nullopt;
  return times->startTime;
}

std::vector<ThreadOriginals> LinuxProcessSource::readOriginals(int32_t pid, bool skipLeader) {
  std::vector<ThreadOriginals> threads;
  auto tids = listPidsIn(procFd_.get(), PidPath(pid, "task").c_str());
  if (!tids) return threads;
  // The leader first: later threads take its values on the way out.
  const auto leader = std::find(tids->begin(), tids->end(), pid);
  if (leader != tids->end()) std::rotate(tids->begin(), leader, leader + 1);
  for (const int32_t tid : *tids) {
    if (skipLeader && tid == pid) continue;
    const auto start = threadStart(pid, tid);
    if (!start) continue;  // gone
    auto was = band_.readThread(tid);
    if (!was) continue;
    was->start = *start;
    // A thread with the first one's values needs no record of its own: a
    // thread the record does not name gets those on the way out. Most
    // threads have them, which keeps the journal small for processes with
    // hundreds of threads.
    if (!threads.empty() && sameControls(*was, threads.front())) continue;
    threads.push_back(std::move(*was));
  }
  return threads;
}

SysResult LinuxProcessSource::walkThreads(int32_t pid, bool skipLeader,
                                          const std::function<int(int32_t)>& act,
                                          const std::function<void(int32_t)>& undo) {
  const PidPath taskDir(pid, "task");
  std::unordered_set<int32_t> visited;
  if (skipLeader) visited.insert(pid);
  std::vector<int32_t> done;
  bool anyThere = false;
  int firstError = 0;

  for (int pass = 0; pass < kMaxThreadPasses; ++pass) {
    const auto tids = listPidsIn(procFd_.get(), taskDir.c_str());
    if (!tids) {
      if (pass == 0) return {vanishedAsEsrch(errno)};
      break;  // the process ended during the walk
    }
    bool fresh = false;
    for (const int32_t tid : *tids) {
      if (!visited.insert(tid).second) continue;
      fresh = true;
      const int error = act(tid);
      if (error == 0) {
        done.push_back(tid);
        anyThere = true;
      } else if (error == kPassedOver) {
        anyThere = true;
      } else if (error == ESRCH) {
        continue;  // the thread exited: nothing to change
      } else if (undo) {
        // All or nothing: take back what was done, this thread included.
        done.push_back(tid);
        for (const int32_t t : done) undo(t);
        return {error};
      } else if (firstError == 0) {
        firstError = error;
      }
    }
    if (!fresh) break;
  }
  if (firstError != 0) return {firstError};
  if (!anyThere) return {ESRCH};
  return {0};
}

std::optional<EnergyReading> LinuxProcessSource::energy(int32_t) { return std::nullopt; }

std::optional<std::string> LinuxProcessSource::executablePath(int32_t pid) {
  if (!procFd_ || pid <= 0) return std::nullopt;
  char path[4096];
  const ssize_t n = ::readlinkat(procFd_.get(), PidPath(pid, "exe").c_str(), path, sizeof path);
  // A link that fills the buffer may have been cut short.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return std::nullopt;
  return std::string(path, static_cast<size_t>(n));
}

uint32_t LinuxProcessSource::realUid() const { return static_cast<uint32_t>(getuid()); }
int32_t LinuxProcessSource::ownPid() const { return static_cast<int32_t>(getpid()); }

}  // namespace ww::lnx
