#include "app/json_line.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "util/format.h"

namespace ww {

nlohmann::ordered_json roundedNumber(double value, int decimals) {
  // Rounded as the text reports round (printf's "%.*f", "." as the decimal
  // point in every locale), then read back: the number is the double nearest
  // that decimal, which the serializer writes in its shortest form, and a
  // figure the text shows as 6.74 is 6.74 here too.
  const std::string text = format("%.*f", decimals, value);
  double r = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), r);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(r)) return nullptr;
  return r == 0.0 ? 0.0 : r;
}

nlohmann::ordered_json roundedNumber(const std::optional<double>& value, int decimals) {
  return value ? roundedNumber(*value, decimals) : nlohmann::ordered_json(nullptr);
}

std::string jsonLine(const nlohmann::ordered_json& object) {
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace ww
