// The CPU time the whole machine has spent busy, from /proc/stat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {

// The busy CPU-seconds /proc/stat counts, read through a descriptor held
// open; nothing when it cannot be read.
class BusyCpuTime {
 public:
  explicit BusyCpuTime(const std::string& procRoot);
  std::optional<uint64_t> ticks() const;
  std::optional<double> seconds() const;
  static double ticksPerSecond();

 private:
  UniqueFd statFd_;
};

}  // namespace ww::lnx
