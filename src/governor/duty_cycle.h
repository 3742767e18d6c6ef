// Match Charger's duty cycle and adaptive cap.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ww {

struct DutyState {
  double duty = 0;                    // fraction of the cycle in the background band
  int dutyPhase = 0;                  // 0..19
  bool dutyDemoted = false;           // the duty set is in the band now
  std::vector<int32_t> dutySet;       // in candidate order
  int dutyCount = 1;                  // wanted size of the duty set
  std::optional<double> effectiveCap; // adapted cap, W
};

}  // namespace ww
