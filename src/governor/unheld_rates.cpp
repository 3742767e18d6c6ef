#include "governor/unheld_rates.h"

#include <algorithm>

namespace ww {

void UnheldRates::observe(const std::vector<CpuTicksSample>& listing, double nowSeconds,
                          const PidSet& inBandNow) {
  std::unordered_map<int32_t, Entry> next;
  next.reserve(listing.size());
  for (const CpuTicksSample& p : listing) {
    Entry e{p.ppid, p.ticks, nowSeconds, std::nullopt, std::nullopt, p.startTicks};
    // A pid that now names another process starts over: nothing of the
    // old one's rates is the new one's.
    if (const auto it = entries_.find(p.pid);
        it != entries_.end() && it->second.startTicks == p.startTicks) {
      const Entry& before = it->second;
      e.rate = before.rate;
      const double window = nowSeconds - before.at;
      if (window > 0 && p.ticks && before.ticks && *p.ticks >= *before.ticks) {
        e.recent = static_cast<double>(*p.ticks - *before.ticks) / kCpuTicksPerSecond / window;
        const bool held = heldInWindow_.contains(p.pid) || inBandNow.contains(p.pid);
        if (!held) e.rate = e.recent;
      }
    }
    next.emplace(p.pid, e);
  }
  entries_ = std::move(next);
  // Whoever is in the band now is held in the window that starts here, also
  // if it leaves the band before the next listing.
  heldInWindow_ = inBandNow;
}

std::optional<double> UnheldRates::recentRate(int32_t pid) const {
  const auto it = entries_.find(pid);
  if (it == entries_.end()) return std::nullopt;
  return it->second.recent;
}

int32_t UnheldRates::topOf(int32_t pid) const {
  int32_t top = pid;
  for (size_t depth = 0; depth < entries_.size(); ++depth) {
    const auto it = entries_.find(top);
    if (it == entries_.end()) break;
    const int32_t parent = it->second.ppid;
    if (parent == top || entries_.find(parent) == entries_.end()) break;
    top = parent;
  }
  return top;
}

std::optional<double> UnheldRates::rate(int32_t pid) const {
  const auto it = entries_.find(pid);
  if (it == entries_.end()) return std::nullopt;
  return it->second.rate;
}

std::optional<double> UnheldRates::treeRate(int32_t pid, const std::vector<int32_t>& others) const {
  const std::optional<double> own = rate(pid);
  if (!own) return std::nullopt;
  // Walks up from every process: one that reaches `pid` before any of
  // `others` belongs to its tree. Listings hold a few hundred processes and
  // this runs once per joiner at a cycle start.
  const auto isOther = [&others](int32_t p) {
    return std::find(others.begin(), others.end(), p) != others.end();
  };
  double total = *own;
  for (const auto& [candidate, entry] : entries_) {
    if (candidate == pid || !entry.rate || isOther(candidate)) continue;
    int32_t up = entry.ppid;
    for (size_t depth = 0; depth < entries_.size(); ++depth) {
      if (up == pid) {
        total += *entry.rate;
        break;
      }
      if (isOther(up)) break;
      const auto parent = entries_.find(up);
      if (parent == entries_.end()) break;
      up = parent->second.ppid;
    }
  }
  return total;
}

}  // namespace ww
