// Figures the power report derives from a reading, shared by its text and
// its JSON so that both always show the same numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "power/power.h"

namespace ww {

// Whole minutes the remaining capacity lasts at the present draw. Nothing
// without a draw (under 1 mA) or when the result does not fit a minute count.
std::optional<int> minutesAtDraw(const Power& p);

// The charger's hold code as its 64-bit pattern in hexadecimal, at least
// eight digits: "0x00001234"; a negative code prints in two's complement.
std::string holdCodeText(int64_t code);

}  // namespace ww
