// The connected charger's rating.
#include "power/int_range.h"
#include "power/readers.h"

namespace ww {

std::optional<Adapter> readAdapter(PowerSource& source, std::optional<int> userW) {
  const std::optional<Value> details = source.adapterDetails();
  if (!details || !details->isDict()) return std::nullopt;
  const Value* watts = details->find("Watts");
  const std::optional<int64_t> rated = watts != nullptr ? watts->asInt64() : std::nullopt;
  if (!rated && !userW) return std::nullopt;
  const Value* desc = details->find("Description");
  const std::string* text = desc != nullptr ? desc->asString() : nullptr;
  std::string description = text != nullptr ? *text : std::string("charger");
  if (rated) return Adapter{saturateToInt(*rated), std::move(description)};
  return Adapter{*userW, std::move(description), true};
}

}  // namespace ww
