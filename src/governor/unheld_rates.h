// The CPU rate of each process measured while nothing held it down, for the
// quota actuator's "own rate". A rate is only ever measured over a window in
// which the process was not in the band: what a held process manages under
// its quota says nothing about what it would use, and feeding it back would
// ratchet the quota down. A held process keeps the rate it had.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "procs/pid_set.h"
#include "procs/process_table.h"

namespace ww {

// The kernel's CPU clock: the stat line counts user and system time in
// USER_HZ ticks, which Linux fixes at 100 for every program whatever the
// kernel's own tick; the simulated laptop counts the same.
inline constexpr double kCpuTicksPerSecond = 100.0;

class UnheldRates {
 public:
  UnheldRates() { heldInWindow_.reserve(64); }

  // A process entered the band: the window it is in now measures nothing.
  void markHeld(int32_t pid) { heldInWindow_.insert(pid); }

  // Takes in one listing at `nowSeconds`. `inBandNow` names the processes
  // in the band at this moment; they, and those in the band at the previous
  // listing or marked since, keep their rate and only start a new window.
  // Processes not listed are forgotten, and so is a process whose pid
  // another one (another start time) has taken.
  void observe(const std::vector<CpuTicksSample>& listing, double nowSeconds,
               const PidSet& inBandNow);

  // The rate of `pid` and of its descendants in the last listing, leaving
  // out the subtrees of `others` (processes that get a quota of their own),
  // in CPUs. Nothing until `pid` itself has been measured once; a
  // descendant not measured yet counts as idle.
  std::optional<double> treeRate(int32_t pid, const std::vector<int32_t>& others) const;

  // The topmost process above `pid` in the last listing (`pid` itself when
  // its parent is not listed).
  int32_t topOf(int32_t pid) const;

  // The own rate of one process; nothing until measured.
  std::optional<double> rate(int32_t pid) const;

  // The own rate of one process over the last window, held or not; nothing
  // until measured.
  std::optional<double> recentRate(int32_t pid) const;

 private:
  struct Entry {
    int32_t ppid = 0;
    std::optional<uint64_t> ticks;
    double at = 0;
    std::optional<double> rate;
    std::optional<double> recent;
    std::optional<uint64_t> startTicks;
  };
  std::unordered_map<int32_t, Entry> entries_;
  PidSet heldInWindow_;
};

}  // namespace ww
