#include "platform/linux/procs/kept_stat_files.h"

#include <sys/resource.h>

#include <algorithm>
#include <utility>

namespace ww::lnx {

size_t KeptStatFiles::capFromLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return kMaxCap;
  return static_cast<size_t>(std::min<rlim_t>(limit.rlim_cur / 2, kMaxCap));
}

KeptStatFiles::Slot KeptStatFiles::take(int32_t pid) {
  const std::lock_guard lock(mu_);
  Slot slot = table_.extract(pid);
  if (slot) ++out_;
  return slot;
}

void KeptStatFiles::putBack(Slot slot) {
  if (!slot) return;
  std::unique_lock lock(mu_);
  --out_;
  slot.mapped().listing = listing_;
  auto result = table_.insert(std::move(slot));
  lock.unlock();
  // Not inserted: result.node still holds it and closes it here.
}

void KeptStatFiles::keep(int32_t pid, Entry entry) {
  std::unique_lock lock(mu_);
  if (listing_ < 2 || table_.size() + out_ >= cap_ || table_.count(pid) != 0) {
    lock.unlock();
    return;  // `entry` closes its descriptor
  }
  entry.listing = listing_;
  table_.emplace(pid, std::move(entry));
}

void KeptStatFiles::listed(const std::vector<int32_t>& pids) {
  std::vector<Slot> gone;
  {
    const std::lock_guard lock(mu_);
    ++listing_;
    for (const int32_t pid : pids) {
      if (auto it = table_.find(pid); it != table_.end()) it->second.listing = listing_;
    }
    // Entries put back are stamped under this lock, so an entry the
    // listing did not mark belongs to a process it did not show.
    for (auto it = table_.begin(); it != table_.end();) {
      const auto next = std::next(it);
      if (it->second.listing != listing_) gone.push_back(table_.extract(it));
      it = next;
    }
  }
  // The descriptors close here, outside the lock.
}

size_t KeptStatFiles::size() const {
  const std::lock_guard lock(mu_);
  return table_.size() + out_;
}

}  // namespace ww::lnx
