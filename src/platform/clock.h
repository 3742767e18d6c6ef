// Steady time for every interval the program measures, and the one way it
// waits. The simulated machine's clock is virtual: waiting advances it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ww {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

inline double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual void sleepFor(Duration d) = 0;
  // A virtual clock moves only when someone sleeps on it; a host running in
  // real time advances it by the real time that passed.
  virtual bool isVirtual() const { return false; }
  // The local calendar date, "YYYY-MM-DD"; nothing when it cannot be told.
  virtual std::optional<std::string> today() const;
  // Wall-clock time, whole seconds since 1970-01-01 UTC, for records kept
  // across runs; nothing when it cannot be told. Never used for intervals.
  virtual std::optional<int64_t> wallSeconds() const;
};

}  // namespace ww
