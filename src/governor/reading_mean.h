// The mean of one figure's readings over a window the caller opens and
// closes: plain arithmetic, no allocation.
#pragma once

#include <optional>

namespace ww {

struct ReadingMean {
  double sum = 0;
  int count = 0;

  void add(double value) {
    sum += value;
    ++count;
  }
  // Nothing while no reading was added since the last reset.
  std::optional<double> mean() const {
    if (count == 0) return std::nullopt;
    return sum / static_cast<double>(count);
  }
  void reset() { *this = ReadingMean{}; }
};

}  // namespace ww
