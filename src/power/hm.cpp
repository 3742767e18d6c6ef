#include "power/hm.h"

#include "util/format.h"

namespace ww {

std::string hm(int minutes) {
  if (minutes < 60) return format("%dm", minutes);
  return format("%dh %02dm", minutes / 60, minutes % 60);
}

}  // namespace ww
