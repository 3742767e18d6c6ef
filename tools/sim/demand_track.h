// A process's demand over virtual time, from its profile: the value in force
// at an instant and the next instant it may change, so the runner can move
// the machine on in pieces over which every demand is constant. Times are
// nanoseconds from the start of the run; a run of the same scenario always
// gives the same track (bursts come from a seeded generator of our own).
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "sim/scenario.h"

namespace ww::simtool {

inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

int64_t toNanos(double seconds);

class DemandTrack {
 public:
  // `durationNs` bounds the bursts drawn.
  DemandTrack(const Profile& profile, int64_t durationNs);

  // CPUs demanded from `t` until nextChange(t).
  double at(int64_t t) const;
  // The first instant after `t` at which the demand may change; kNever when
  // it never does.
  int64_t nextChange(int64_t t) const;

  // The bursts drawn, [start, end) each, in order.
  const std::vector<std::pair<int64_t, int64_t>>& bursts() const { return bursts_; }

 private:
  Profile::Kind kind_;
  double low_;
  double high_;
  int64_t at_ = 0;
  int64_t period_ = 0;
  int64_t on_ = 0;
  int64_t phase_ = 0;
  std::vector<std::pair<int64_t, int64_t>> bursts_;
};

}  // namespace ww::simtool
