#include "app/power_figures.h"

#include <cmath>
#include <limits>

#include "util/format.h"

namespace ww {

std::optional<int> minutesAtDraw(const Power& p) {
  if (p.drawMA < 1) return std::nullopt;
  // Multiplying before dividing keeps whole minutes exact (41 mAh at 5 mA is
  // 492 minutes, where 41 / 5 * 60 truncates to 491).
  const double m = static_cast<double>(p.capacityMAh) * 60.0 / static_cast<double>(p.drawMA);
  const double t = std::trunc(m);
  if (!(t >= static_cast<double>(std::numeric_limits<int>::min()) &&
        t <= static_cast<double>(std::numeric_limits<int>::max()))) {
    return std::nullopt;
  }
  return static_cast<int>(t);
}

std::string holdCodeText(int64_t code) {
  return format("0x%08llX", static_cast<unsigned long long>(code));
}

}  // namespace ww
