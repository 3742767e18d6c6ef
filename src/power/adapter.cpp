// The connected charger's rating.
#include "power/int_range.h"
#include "power/readers.h"

namespace ww {

std::optional<Adapter> readAdapter(PowerSource& source) {
  const std::optional<Value> details = source.adapterDetails();
  if (!details || !details->isDict()) return std::nullopt;
  const Value* watts = details->find("Watts");
  const std::optional<int64_t> rated = watts != nullptr ? watts->asInt64() : std::nullopt;
  if (!rated) return std::nullopt;
  const Value* desc = details->find("Description");
  const std::string* text = desc != nullptr ? desc->asString() : nullptr;
  return Adapter{saturateToInt(*rated), text != nullptr ? *text : std::string("charger")};
}

}  // namespace ww
