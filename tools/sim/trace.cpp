#include "sim/trace.h"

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
  std::string s = format("%.*f", decimals, v);
  if (s.find_first_not_of("-0.") == std::string::npos) return decimals > 0 ? format("%.*f", decimals, 0.0) : "0";
  return s;
}

}  // namespace

void writeTrace(std::ostream& out, const RunResult& run) {
  out << "t_s,load_w,demand_w,charger_w,available_w,battery_w,soc_pct,gauge_load_w,"
         "live_load_w,cap_w,duty,count,throttled,throttled_pids,front";
  for (const std::string& column : run.processColumns) out << ",cpu:" << plain(column);
  out << '\n';
  std::string line;
  for (const Sample& s : run.samples) {
    line.clear();
    line += number(s.t, 1);
    line += ',';
    line += number(s.loadW, 3);
    line += ',';
    line += number(s.demandW, 3);
    line += ',';
    line += number(s.chargerW, 3);
    line += ',';
    line += number(s.availableW, 3);
    line += ',';
    line += number(s.batteryW, 3);
    line += ',';
    line += number(s.socPercent, 3);
    line += ',';
    if (s.gaugeW) line += number(*s.gaugeW, 3);
    line += ',';
    line += number(s.liveW, 3);
    line += ',';
    if (s.capW) line += number(*s.capW, 3);
    line += ',';
    line += number(s.duty, 3);
    line += ',';
    line += std::to_string(s.count);
    line += ',';
    line += std::to_string(s.throttled.size());
    line += ',';
    for (size_t i = 0; i < s.throttled.size(); ++i) {
      if (i > 0) line += ' ';
      line += std::to_string(s.throttled[i]);
    }
    line += ',';
    line += plain(s.front);
    for (const double cpus : s.cpus) {
      line += ',';
      line += number(cpus, 3);
    }
    line += '\n';
    out << line;
  }
}

}  // namespace ww::simtool
