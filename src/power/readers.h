// Reading the battery, the power-source summary and the charger. Every call
// on a source reads afresh; nothing is cached.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/power_source.h"
#include "power/power.h"

namespace ww {

// One complete snapshot; nothing when there is no battery or it does not
// report its voltage. `userChargerW` is the user's charger rating: it stands
// in, marked userRated, when a charger is connected but the machine reports
// no rating for it; a reported rating always wins.
std::optional<Power> readPower(const PowerReadings& readings,
                               std::optional<int> userChargerW = std::nullopt);
std::optional<Power> readPower(PowerSource& source,
                               std::optional<int> userChargerW = std::nullopt);

// The power-source summary as the program uses it; nothing without one.
std::optional<SysPower> systemPower(const std::optional<PowerSourceSummary>& summary);
std::optional<SysPower> systemPower(PowerSource& source);

// The connected charger; nothing when none is connected or it has no rating.
// `userW`, the user's figure, stands in for a rating the connected charger
// does not state (the result is then marked userRated); a stated rating
// always wins.
std::optional<Adapter> readAdapter(const std::optional<ChargerReading>& charger,
                                   std::optional<int> userW = std::nullopt);
std::optional<Adapter> readAdapter(PowerSource& source, std::optional<int> userW = std::nullopt);

// The charger's hold code: non-zero while the system keeps the battery from
// charging; 0 when nothing is reported.
int64_t notChargingReason(const std::optional<BatteryReading>& battery);
int64_t notChargingReason(PowerSource& source);

}  // namespace ww
