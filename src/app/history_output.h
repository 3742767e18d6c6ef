// The power history as the command prints it: a line of text, a JSON
// object or a CSV row per point, and the summary of each hour. Times in
// text are local; JSON and CSV carry UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_point.h"

namespace ww {

// "1h", "6h", "1d", "7d" (any whole number of minutes "m", hours "h" or
// days "d" up to 30 days) in seconds; nothing for anything else.
std::optional<int64_t> parseHistorySpan(std::string_view text);

std::string historyTextLine(const HistoryPoint& p);
std::string historyJsonLine(const HistoryPoint& p);
std::string historyCsvHeader();
std::string historyCsvRow(const HistoryPoint& p);

// One local hour of points.
struct HourSummary {
  int64_t start = 0;                 // the hour's first second, UTC seconds
  int64_t seconds = 0;               // seconds the points cover
  std::optional<double> meanLoadW;   // over the points whose load was measured
  double batteryOnChargerWh = 0;     // drawn from the battery while on the charger
  double ecoWh = 0;                  // system energy while Eco Mode was on
  double matchWh = 0;                // likewise under Match Charger
  std::optional<AppEnergy> topApp;   // the application with the most energy
};

// The hours the points (oldest first) fall in, oldest first.
std::vector<HourSummary> summariseHours(const std::vector<HistoryPoint>& points);
std::string summaryTextLine(const HourSummary& h);
std::string summaryJsonLine(const HourSummary& h);
std::string summaryCsvHeader();
std::string summaryCsvRow(const HourSummary& h);

}  // namespace ww
