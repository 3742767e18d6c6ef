// The connected charger's rating.
#include "power/int_range.h"
#include "power/readers.h"

namespace ww {

std::optional<Adapter> readAdapter(const std::optional<ChargerReading>& charger,
                                   std::optional<int> userW) {
  if (!charger) return std::nullopt;
  const std::optional<int64_t> rated = charger->ratedWatts;
  if (!rated && !userW) return std::nullopt;
  std::string description = charger->description.value_or("charger");
  if (rated) return Adapter{saturateToInt(*rated), std::move(description)};
  return Adapter{*userW, std::move(description), true};
}

std::optional<Adapter> readAdapter(PowerSource& source, std::optional<int> userW) {
  return readAdapter(source.read().charger, userW);
}

}  // namespace ww
