// A set of pids kept as a sorted vector: insert and erase move a few ints
// and never allocate once the capacity has grown, which matters to the fast
// tick (ten times a second, all day).
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ww {

class PidSet {
 public:
  using const_iterator = std::vector<int32_t>::const_iterator;

  PidSet() = default;
  PidSet(std::initializer_list<int32_t> pids) {
    for (const int32_t pid : pids) insert(pid);
  }

  bool insert(int32_t pid) {
    auto it = std::lower_bound(pids_.begin(), pids_.end(), pid);
    if (it != pids_.end() && *it == pid) return false;
    pids_.insert(it, pid);
    return true;
  }
  size_t erase(int32_t pid) {
    auto it = std::lower_bound(pids_.begin(), pids_.end(), pid);
    if (it == pids_.end() || *it != pid) return 0;
    pids_.erase(it);
    return 1;
  }
  size_t count(int32_t pid) const { return contains(pid) ? 1 : 0; }
  bool contains(int32_t pid) const { return std::binary_search(pids_.begin(), pids_.end(), pid); }
  size_t size() const { return pids_.size(); }
  bool empty() const { return pids_.empty(); }
  void clear() { pids_.clear(); }  // keeps the capacity
  void reserve(size_t n) { pids_.reserve(n); }
  const_iterator begin() const { return pids_.begin(); }
  const_iterator end() const { return pids_.end(); }

  bool operator==(const PidSet&) const = default;

 private:
  std::vector<int32_t> pids_;  // ascending, each pid once
};

}  // namespace ww
