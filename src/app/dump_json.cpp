// --dump --json: the process count, the front application, the band and
// the processes Eco Mode would slow down, as one object.
#include "app/json_line.h"
#include "app/json_output.h"
#include "energy/cpu_power_model.h"

namespace ww {

std::string dumpJson(const DumpFacts& facts) {
  using Json = nlohmann::ordered_json;
  Json list = Json::array();
  for (const Proc& p : facts.wouldThrottle) {
    Json entry;
    entry["pid"] = p.pid;
    entry["ppid"] = p.ppid;
    entry["name"] = p.name;
    list.push_back(std::move(entry));
  }
  Json kept = Json::array();
  for (const KeptEntry& k : facts.kept) {
    Json entry;
    entry["pid"] = k.pid;
    entry["name"] = k.name;
    entry["reason"] = std::string(keepReasonText(k.reason));
    entry["application"] = k.application;
    kept.push_back(std::move(entry));
  }
  Json j;
  j["uid"] = facts.uid;
  j["process_count"] = facts.processCount;
  j["frontmost"] = orNull(facts.frontmost);
  j["background_band"] = facts.band;
  j["match_actuator"] = facts.matchActuator;
  j["would_throttle"] = std::move(list);
  j["energy_meter"] = energyMeterText(facts.meter);
  j["energy_estimated"] = facts.meter.estimate();
  j["never_slowed"] = std::move(kept);
  j["media_notice"] = orNull(facts.mediaNotice);
  j["band_journal_notice"] = orNull(facts.bandJournal);
  return jsonLine(j);
}

}  // namespace ww
