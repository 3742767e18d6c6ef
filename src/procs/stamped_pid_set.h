// A set of processes the governor holds across ticks: each pid once, with
// the start time of the process it named when it was added. Kept as two
// sorted, parallel vectors, so that the fast tick's inserts and erases
// never allocate once the capacity has grown.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "procs/pid_set.h"
#include "procs/proc.h"

namespace ww {

class StampedPidSet {
 public:
  using const_iterator = PidSet::const_iterator;

  // Adds the process. A pid already here that named another process (its
  // start time differs) now names this one. False when exactly this process
  // was here.
  bool insert(const ProcId& p) {
    const size_t i = indexOf(p.pid);
    if (holdsAt(i, p.pid)) {
      if (starts_[i] == p.startTicks) return false;
      starts_[i] = p.startTicks;
      return true;
    }
    pids_.insert(p.pid);
    starts_.insert(starts_.begin() + static_cast<ptrdiff_t>(i), p.startTicks);
    return true;
  }
  // Takes the pid out only while it names this process.
  size_t erase(const ProcId& p) {
    const size_t i = indexOf(p.pid);
    if (!holdsAt(i, p.pid) || starts_[i] != p.startTicks) return 0;
    pids_.erase(p.pid);
    starts_.erase(starts_.begin() + static_cast<ptrdiff_t>(i));
    return 1;
  }
  bool contains(int32_t pid) const { return pids_.contains(pid); }
  // The pid is here and names this process.
  bool contains(const ProcId& p) const {
    const size_t i = indexOf(p.pid);
    return holdsAt(i, p.pid) && starts_[i] == p.startTicks;
  }
  size_t count(int32_t pid) const { return pids_.count(pid); }
  // The process the pid names here; nothing when the pid is not here.
  std::optional<ProcId> find(int32_t pid) const {
    const size_t i = indexOf(pid);
    if (!holdsAt(i, pid)) return std::nullopt;
    return ProcId{pid, starts_[i]};
  }
  // Every process here, by ascending pid.
  std::vector<ProcId> ids() const {
    std::vector<ProcId> all;
    all.reserve(starts_.size());
    size_t i = 0;
    for (const int32_t pid : pids_) all.push_back({pid, starts_[i++]});
    return all;
  }
  size_t size() const { return pids_.size(); }
  bool empty() const { return pids_.empty(); }
  void clear() {
    pids_.clear();
    starts_.clear();
  }
  void reserve(size_t n) {
    pids_.reserve(n);
    starts_.reserve(n);
  }
  // The pids, ascending.
  const PidSet& pids() const { return pids_; }
  const_iterator begin() const { return pids_.begin(); }
  const_iterator end() const { return pids_.end(); }

  bool operator==(const StampedPidSet&) const = default;

 private:
  size_t indexOf(int32_t pid) const {
    return static_cast<size_t>(std::lower_bound(pids_.begin(), pids_.end(), pid) - pids_.begin());
  }
  bool holdsAt(size_t i, int32_t pid) const {
    return i < starts_.size() && *(pids_.begin() + static_cast<ptrdiff_t>(i)) == pid;
  }

  PidSet pids_;
  std::vector<std::optional<uint64_t>> starts_;  // starts_[i] belongs to the i-th pid
};

}  // namespace ww
