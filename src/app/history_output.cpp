#include "app/history_output.h"

#include <ctime>
#include <map>

#include "app/json_line.h"
#include "util/format.h"

namespace ww {
namespace {

const std::string kDash = "\xE2\x80\x94";  // U+2014 em dash

std::string localTime(int64_t t, const char* pattern) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  char text[40] = "?";
  if (localtime_r(&tt, &tm) != nullptr) std::strftime(text, sizeof text, pattern, &tm);
  return text;
}

std::string utcTime(int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  char text[40] = "?";
  if (gmtime_r(&tt, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string figure(const char* fmt, const std::optional<double>& v) {
  return v ? format(fmt, *v) : kDash;
}

std::string cell(const std::optional<double>& v, const char* fmt) {
  return v ? format(fmt, *v) : "";
}

std::string csvText(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string joinCells(const std::vector<std::string>& cells) {
  std::string row;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) row.push_back(',');
    row.append(cells[i]);
  }
  row.push_back('\n');
  return row;
}

// Hours are local: the start of the hour that holds the second before `t`
// (a point's time is the end of its interval).
int64_t localHourStart(int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t - 1);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return (t - 1) / 3600 * 3600;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  const std::time_t start = std::mktime(&tm);
  return start == static_cast<std::time_t>(-1) ? (t - 1) / 3600 * 3600 : start;
}

}  // namespace

std::optional<int64_t> parseHistorySpan(std::string_view text) {
  if (text.size() < 2 || text.size() > 6) return std::nullopt;
  int64_t n = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  int64_t unit = 0;
  switch (text.back()) {
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    default: return std::nullopt;
  }
  const int64_t s = n * unit;
  if (s <= 0 || s > 30 * 86400) return std::nullopt;
  return s;
}

std::string historyTextLine(const HistoryPoint& p) {
  std::string line = localTime(p.time, "%Y-%m-%d %H:%M:%S");
  line += "  battery " + figure("%+.1f W", p.batteryW);
  line += "  SoC " + figure("%.0f %%", p.socPct);
  line += p.onCharger ? "  charger " + figure("%.1f W", p.chargerInW) + " of " +
                            figure("%.0f W", p.chargerRatedW)
                      : "  no charger";
  line += "  load " + figure("%.1f W", p.loadW);
  line += "  CPU " + figure("%.1f W", p.cpuW);
  line += "  GPU " + figure("%.1f W", p.gpuW);
  line += "  display " + figure("%.1f W", p.displayW);
  line += p.eco ? "  Eco on" : "  Eco off";
  line += p.match ? "  Match on" : "  Match off";
  if (p.match) line += "  cap " + figure("%.1f W", p.capW) + "  duty " + figure("%.2f", p.duty);
  line += format("  band %d", p.bandCount);
  if (!p.topApps.empty()) {
    line += "  top:";
    for (size_t i = 0; i < p.topApps.size(); ++i) {
      line += (i == 0 ? " " : ", ") + p.topApps[i].name + format(" %.1f J", p.topApps[i].joules);
    }
  }
  return line + "\n";
}

std::string historyJsonLine(const HistoryPoint& p) {
  nlohmann::ordered_json o;
  o["time"] = utcTime(p.time);
  o["time_unix"] = p.time;
  o["interval_s"] = p.intervalS;
  o["battery_w"] = roundedNumber(p.batteryW, 2);
  o["soc_pct"] = roundedNumber(p.socPct, 0);
  o["on_charger"] = p.onCharger;
  o["charger_in_w"] = roundedNumber(p.chargerInW, 2);
  o["charger_rated_w"] = roundedNumber(p.chargerRatedW, 0);
  o["load_w"] = roundedNumber(p.loadW, 2);
  o["cpu_w"] = roundedNumber(p.cpuW, 2);
  o["gpu_w"] = roundedNumber(p.gpuW, 2);
  o["display_w"] = roundedNumber(p.displayW, 2);
  o["eco_mode"] = p.eco;
  o["match_charger"] = p.match;
  o["cap_w"] = roundedNumber(p.capW, 2);
  o["duty"] = roundedNumber(p.duty, 2);
  o["band_processes"] = p.bandCount;
  nlohmann::ordered_json apps = nlohmann::ordered_json::array();
  for (const AppEnergy& a : p.topApps) {
    nlohmann::ordered_json app;
    app["name"] = a.name;
    app["joules"] = roundedNumber(a.joules, 1);
    apps.push_back(std::move(app));
  }
  o["top_apps"] = std::move(apps);
  return jsonLine(o);
}

std::string historyCsvHeader() {
  std::string h =
      "time,time_unix,interval_s,battery_w,soc_pct,on_charger,charger_in_w,charger_rated_w,"
      "load_w,cpu_w,gpu_w,display_w,eco_mode,match_charger,cap_w,duty,band_processes";
  for (size_t i = 1; i <= kTopAppsKept; ++i) h += format(",app%zu_name,app%zu_j", i, i);
  return h + "\n";
}

std::string historyCsvRow(const HistoryPoint& p) {
  std::vector<std::string> cells = {
      utcTime(p.time),
      std::to_string(p.time),
      std::to_string(p.intervalS),
      cell(p.batteryW, "%.2f"),
      cell(p.socPct, "%.0f"),
      p.onCharger ? "1" : "0",
      cell(p.chargerInW, "%.2f"),
      cell(p.chargerRatedW, "%.0f"),
      cell(p.loadW, "%.2f"),
      cell(p.cpuW, "%.2f"),
      cell(p.gpuW, "%.2f"),
      cell(p.displayW, "%.2f"),
      p.eco ? "1" : "0",
      p.match ? "1" : "0",
      cell(p.capW, "%.2f"),
      cell(p.duty, "%.2f"),
      std::to_string(p.bandCount),
  };
  for (size_t i = 0; i < kTopAppsKept; ++i) {
    const bool known = i < p.topApps.size();
    cells.push_back(known ? csvText(p.topApps[i].name) : std::string());
    cells.push_back(known ? format("%.1f", p.topApps[i].joules) : std::string());
  }
  return joinCells(cells);
}

std::vector<HourSummary> summariseHours(const std::vector<HistoryPoint>& points) {
  std::vector<HourSummary> hours;
  std::map<std::string, double> apps;
  double loadJ = 0;
  int64_t loadS = 0;
  const auto close = [&] {
    if (hours.empty()) return;
    HourSummary& h = hours.back();
    if (loadS > 0) h.meanLoadW = loadJ / static_cast<double>(loadS);
    for (const auto& [name, j] : apps) {
      if (!h.topApp || j > h.topApp->joules) h.topApp = AppEnergy{name, j};
    }
    apps.clear();
    loadJ = 0;
    loadS = 0;
  };
  for (const HistoryPoint& p : points) {
    const int64_t start = localHourStart(p.time);
    if (hours.empty() || hours.back().start != start) {
      close();
      hours.push_back({});
      hours.back().start = start;
    }
    HourSummary& h = hours.back();
    const double s = p.intervalS;
    h.seconds += p.intervalS;
    if (p.loadW) {
      loadJ += *p.loadW * s;
      loadS += p.intervalS;
    }
    if (p.onCharger && p.batteryW && *p.batteryW < 0) h.batteryOnChargerWh += -*p.batteryW * s / 3600;
    if (p.loadW && p.eco) h.ecoWh += *p.loadW * s / 3600;
    if (p.loadW && p.match) h.matchWh += *p.loadW * s / 3600;
    for (const AppEnergy& a : p.topApps) apps[a.name] += a.joules;
  }
  close();
  return hours;
}

std::string summaryTextLine(const HourSummary& h) {
  std::string line = localTime(h.start, "%Y-%m-%d %H:00");
  line += "  draw " + figure("%.1f W", h.meanLoadW);
  line += format("  from battery on charger %.2f Wh  Eco Mode %.2f Wh  Match Charger %.2f Wh",
                 h.batteryOnChargerWh, h.ecoWh, h.matchWh);
  line += "  top " + (h.topApp ? h.topApp->name + format(" (%.0f J)", h.topApp->joules) : kDash);
  return line + "\n";
}

std::string summaryJsonLine(const HourSummary& h) {
  nlohmann::ordered_json o;
  o["hour"] = utcTime(h.start);
  o["hour_unix"] = h.start;
  o["covered_s"] = h.seconds;
  o["mean_load_w"] = roundedNumber(h.meanLoadW, 2);
  o["battery_on_charger_wh"] = roundedNumber(h.batteryOnChargerWh, 3);
  o["eco_mode_wh"] = roundedNumber(h.ecoWh, 3);
  o["match_charger_wh"] = roundedNumber(h.matchWh, 3);
  o["top_app"] = h.topApp ? nlohmann::ordered_json(h.topApp->name) : nlohmann::ordered_json(nullptr);
  o["top_app_j"] = h.topApp ? roundedNumber(h.topApp->joules, 1) : nlohmann::ordered_json(nullptr);
  return jsonLine(o);
}

std::string summaryCsvHeader() {
  return "hour,hour_unix,covered_s,mean_load_w,battery_on_charger_wh,eco_mode_wh,"
         "match_charger_wh,top_app,top_app_j\n";
}

std::string summaryCsvRow(const HourSummary& h) {
  return joinCells({
      utcTime(h.start),
      std::to_string(h.start),
      std::to_string(h.seconds),
      cell(h.meanLoadW, "%.2f"),
      format("%.3f", h.batteryOnChargerWh),
      format("%.3f", h.ecoWh),
      format("%.3f", h.matchWh),
      h.topApp ? csvText(h.topApp->name) : std::string(),
      h.topApp ? format("%.1f", h.topApp->joules) : std::string(),
  });
}

}  // namespace ww
