// Gauge system-load samples taken with Eco Mode on and off.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ww {

struct EcoStats {
  std::vector<double> ecoSamples;
  std::vector<double> normalSamples;
  std::optional<int64_t> lastSeq;
};

}  // namespace ww
