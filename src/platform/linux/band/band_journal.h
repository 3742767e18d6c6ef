// The journal of the background band: for every process this user's runs
// have put into the band, what each of its threads had before (I/O class and
// level, affinity, utilisation clamps, scheduling policy, nice and priority),
// with the process's and each thread's start time; and, where the process got
// a CPU budget, its group or unit and where it came from. It is written before
// anything is changed, so that leaving the band, a later start after a crash
// and --restore-all put back exactly what was there.
//
// Version 2 of the file holds both lists; a version-1 file (budgets only)
// is still read, and its processes are released as they were before.
//
// It lives in `$XDG_RUNTIME_DIR/wattwarden/band.json` (a directory only the
// user can enter). Without XDG_RUNTIME_DIR it is `/run/user/UID/wattwarden`
// when that exists, else `/tmp/wattwarden-UID`; a directory that is not ours
// or that others may write is never used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {

// A process told apart from a later one with the same pid.
struct ProcessStamp {
  int32_t pid = 0;
  uint64_t start = 0;  // start time after boot, in clock ticks (/proc/PID/stat)
  bool operator==(const ProcessStamp&) const = default;
};

enum class BudgetKind {
  kCgroupV1,      // our own group in the cgroup v1 cpu hierarchy
  kCgroupV2,      // our own group in the unified hierarchy
  kSystemdUnit,   // runtime properties on the application's own unit
  kSystemdScope,  // a transient scope of our own for this process
};

std::string_view budgetKindName(BudgetKind kind);  // "cgroup-v1", "cgroup-v2", "systemd-unit", "systemd-scope"
std::optional<BudgetKind> budgetKindFromName(std::string_view name);

// One process with a budget.
struct JournalEntry {
  ProcessStamp process;
  // The application run that holds it; nothing for a command's hold.
  std::optional<ProcessStamp> holder;
  BudgetKind kind = BudgetKind::kCgroupV1;
  // cgroupfs: our group's path in the hierarchy ("/wattwarden/band-123-456");
  // systemd: the unit that carries the budget (the application's unit or our
  // scope).
  std::string group;
  // cgroupfs: the path the process came from; systemd scope: the unit it
  // came from (to go back to); systemd unit: empty.
  std::string origin;
  // systemd unit: its CPUQuotaPerSecUSec and CPUWeight before we set ours
  // (UINT64_MAX is systemd's "infinity" / "unset").
  std::optional<uint64_t> previousQuota;
  std::optional<uint64_t> previousWeight;
  bool operator==(const JournalEntry&) const = default;
};

// A cgroup v2 controller this program switched on in a group's
// cgroup.subtree_control (the hierarchy's root, to reach our groups), to be
// switched off again when the last of our groups goes. Recorded before the
// switch, so that a start after a crash can undo it too.
struct EnabledController {
  std::string directory;   // the group's directory in the file system ("/sys/fs/cgroup")
  std::string controller;  // "cpu"
  bool operator==(const EnabledController&) const = default;
};

// What one thread had before the band changed it.
struct ThreadOriginals {
  int32_t tid = 0;
  uint64_t start = 0;  // the thread's start time after boot, in clock ticks
  int ioClass = 0;     // 0 none, 1 real-time, 2 best-effort, 3 idle
  int ioLevel = 0;     // 0..7
  std::vector<int> affinity;          // the CPUs it may run on; empty: not read
  std::optional<uint32_t> utilMin;    // where the kernel clamps utilisation
  std::optional<uint32_t> utilMax;
  int policy = 0;  // SCHED_* without the reset-on-fork flag
  bool resetOnFork = false;
  int nice = 0;
  uint32_t priority = 0;  // the real-time priority (0 for the others)
  bool operator==(const ThreadOriginals&) const = default;
};

// One process in the band and what its threads had before: the first
// thread (the leader when it was alive then), and each other thread whose
// values differ from the first's. A thread the record does not name (one
// with the first's values, or one that started later) gets the first
// thread's values.
struct BandRecord {
  ProcessStamp process;
  std::optional<ProcessStamp> holder;  // as JournalEntry::holder
  std::vector<ThreadOriginals> threads;
  bool operator==(const BandRecord&) const = default;
};

struct Journal {
  std::vector<JournalEntry> entries;  // the budgets
  std::vector<BandRecord> band;       // every process in the band
  std::vector<EnabledController> enabledControllers{};
  bool empty() const { return entries.empty() && band.empty() && enabledControllers.empty(); }
  bool operator==(const Journal&) const = default;
};

// The file's text: JSON, {"version":2,"entries":[…],"band":[…]}, with
// "enabledControllers":[{"directory":…,"controller":…}] when there are any.
// Entries parseJournal would drop (and cgroup paths that are not UTF-8, which
// JSON cannot carry) are left out, so that what is written reads back the
// same.
std::string formatJournal(const Journal& journal);
// Nothing when the text is not a journal of version 1 or 2. Entries that are
// malformed or unsafe (a negative or zero pid, a cgroup path that is not
// isSafeCgroupPath, a unit that is not isValidUnitName, numbers that do not
// fit, a band record without threads or with a value no kernel takes) are
// dropped, the others kept.
std::optional<Journal> parseJournal(std::string_view text);

// The journal's directory for the current user (created 0700 when missing);
// nothing when no safe directory can be had.
std::optional<std::string> journalDirectory();

// The journal file in one directory, read and replaced under an exclusive
// lock, so that an application and a command of the same user do not lose
// each other's entries.
class JournalFile {
 public:
  explicit JournalFile(std::string directory);

  // Holds the lock (flock on a lock file beside the journal) while it lives.
  class Lock {
   public:
    explicit Lock(UniqueFd fd) : fd_(std::move(fd)) {}

   private:
    UniqueFd fd_;
  };
  // Waits for the lock; nothing when the lock file cannot be opened. Each
  // call opens the file afresh, so a second lock in the same process waits
  // for the first as another process's would.
  std::optional<Lock> lock() const;

  // The journal; empty when the file is missing. A file that cannot be
  // parsed reads as empty and is kept aside as band.json.corrupt.
  Journal read(const Lock&) const;
  // Replaces the file atomically (temporary file, fsync, rename); an empty
  // journal removes it. False when it could not be written, or when an
  // entry is one formatJournal would leave out (nothing is written then).
  bool write(const Lock&, const Journal& journal) const;

  const std::string& path() const { return path_; }

 private:
  // The text this object last wrote or read, and its journal: a file that
  // reads the same is not parsed again.
  struct Seen {
    std::string text;
    Journal journal;
  };
  std::string directory_;
  std::string path_;
  mutable std::optional<Seen> seen_;
};

}  // namespace ww::lnx
