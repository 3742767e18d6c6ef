#include "sim/demand_track.h"

#include <algorithm>
#include <cmath>

namespace ww::simtool {
namespace {

// SplitMix64: small, fast and the same on every platform, unlike the
// standard library's distributions.
class SplitMix {
 public:
  explicit SplitMix(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in (0, 1].
  double unit() { return (static_cast<double>(next() >> 11) + 1.0) / 9007199254740992.0; }
  // Exponentially distributed with this mean.
  double exponential(double mean) { return -mean * std::log(unit()); }

 private:
  uint64_t state_;
};

// Bursts last at least a tenth of a second: shorter ones would fall between
// two fast ticks and mean nothing to the controller.
constexpr double kShortestBurstS = 0.1;

}  // namespace

int64_t toNanos(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds >= 9.2e9) return kNever;
  return static_cast<int64_t>(std::llround(seconds * 1e9));
}

DemandTrack::DemandTrack(const Profile& profile, int64_t durationNs)
    : kind_(profile.kind), low_(profile.low), high_(profile.high) {
  switch (kind_) {
    case Profile::Kind::kSteady:
      break;
    case Profile::Kind::kStep:
      at_ = toNanos(profile.at);
      break;
    case Profile::Kind::kPeriodic:
      period_ = std::max<int64_t>(1, toNanos(profile.period));
      on_ = std::clamp<int64_t>(toNanos(profile.on), 0, period_);
      phase_ = toNanos(profile.phase);
      break;
    case Profile::Kind::kBursts: {
      SplitMix random(profile.seed);
      double t = 0;
      const double end = static_cast<double>(durationNs) / 1e9;
      while (true) {
        const double start = t + random.exponential(std::max(profile.meanGap, 1e-3));
        if (start >= end) break;
        const double length =
            std::max(kShortestBurstS, random.exponential(std::max(profile.meanLength, 1e-3)));
        bursts_.emplace_back(toNanos(start), toNanos(start + length));
        t = start + length;
      }
      break;
    }
  }
}

double DemandTrack::at(int64_t t) const {
  switch (kind_) {
    case Profile::Kind::kSteady:
      return low_;
    case Profile::Kind::kStep:
      return t < at_ ? low_ : high_;
    case Profile::Kind::kPeriodic:
      if (t < phase_ || on_ == 0) return low_;
      return (t - phase_) % period_ < on_ ? high_ : low_;
    case Profile::Kind::kBursts: {
      // The last burst starting at or before t.
      auto it = std::upper_bound(bursts_.begin(), bursts_.end(), t,
                                 [](int64_t v, const auto& b) { return v < b.first; });
      if (it == bursts_.begin()) return low_;
      --it;
      return t < it->second ? high_ : low_;
    }
  }
  return low_;
}

int64_t DemandTrack::nextChange(int64_t t) const {
  switch (kind_) {
    case Profile::Kind::kSteady:
      return kNever;
    case Profile::Kind::kStep:
      return t < at_ ? at_ : kNever;
    case Profile::Kind::kPeriodic: {
      if (on_ == 0) return kNever;
      if (t < phase_) return phase_;
      if (on_ == period_) return kNever;
      const int64_t start = phase_ + (t - phase_) / period_ * period_;
      return t < start + on_ ? start + on_ : start + period_;
    }
    case Profile::Kind::kBursts: {
      // The first burst still going at t, or starting after it: its start
      // or, when t lies inside it, its end is the next edge.
      const auto it = std::upper_bound(bursts_.begin(), bursts_.end(), t,
                                       [](int64_t v, const auto& b) { return v < b.second; });
      if (it == bursts_.end()) return kNever;
      return it->first > t ? it->first : it->second;
    }
  }
  return kNever;
}

}  // namespace ww::simtool
