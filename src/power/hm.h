// Durations in whole minutes as the program shows them: "45m", "2h 15m".
#pragma once

#include <string>

namespace ww {

// Under an hour (negative values included): "<minutes>m". From one hour on:
// "<hours>h <MM>m" with the minutes as two digits.
std::string hm(int minutes);

}  // namespace ww
