/*
 * Writes a run's samples as CSV under a header line. Each row is built in one reused string, field
 * by field in the header's order, so a column added or moved in one place has to change in the
 * other. Names go through plain, so no cell needs quoting.
 */
#include "sim/trace.h"

#include <optional>
#include <string>

#include "util/format.h"

namespace ww::simtool {
namespace {

// A column or field that needs no quoting: what is not a letter, a digit or
// one of "._-:" becomes "_".
std::string plain(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-' || c == ':';
    if (!keep) c = '_';
  }
  return out;
}

std::string number(double v, int decimals) {
  // At three decimals -0.0004 formats as "-0.000" and loses its sign, while "-0.001" holds a digit
  // other than zero and keeps it.
  std::string s = format("%.*f", decimals, v);
  // No "-0.000": what rounds to zero is zero.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

}  // namespace

void writeTrace(std::ostream& out, const RunResult& run) {
  out << "t_s,load_w,demand_w,charger_w,available_w,battery_w,soc_pct,measured_load_w,"
         "live_load_w,cap_w,duty,count,throttled,throttled_pids,front";
  for (const std::string& column : run.processColumns) out << ",cpu:" << plain(column);
  out << '\n';
  std::string line;
  const auto field = [&line](const std::string& text) {
    // An empty line means the first field, which works because the time is never empty; later
    // empty fields still get their comma.
    if (!line.empty()) line += ',';
    line += text;
  };
  const auto optional = [](const std::optional<double>& v) { return v ? number(*v, 3) : ""; };
  for (const Sample& s : run.samples) {
    line.clear();
    field(number(s.t, 1));
    for (const double w : {s.loadW, s.demandW, s.chargerW, s.availableW, s.batteryW, s.socPercent}) {
      field(number(w, 3));
    }
    field(optional(s.measuredW));
    field(number(s.liveW, 3));
    field(optional(s.capW));
    field(number(s.duty, 3));
    field(std::to_string(s.count));
    field(std::to_string(s.throttled.size()));
    std::string pids;
    for (const int32_t pid : s.throttled) {
      if (!pids.empty()) pids += ' ';
      pids += std::to_string(pid);
    }
    field(pids);
    field(plain(s.front));
    // These cells fall under the right "cpu:" headers only if s.cpus follows the order of
    // run.processColumns.
    for (const double cpus : s.cpus) field(number(cpus, 3));
    line += '\n';
    out << line;
  }
}

}  // namespace ww::simtool
