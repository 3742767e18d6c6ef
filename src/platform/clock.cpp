#include "platform/clock.h"

#include <ctime>

namespace ww {

std::optional<std::string> Clock::today() const {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  if (t == static_cast<std::time_t>(-1) || localtime_r(&t, &local) == nullptr) return std::nullopt;
  char text[16];
  if (std::strftime(text, sizeof text, "%Y-%m-%d", &local) != 10) return std::nullopt;
  return std::string(text, 10);
}

std::optional<int64_t> Clock::wallSeconds() const {
  const std::time_t t = std::time(nullptr);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(t);
}

}  // namespace ww
