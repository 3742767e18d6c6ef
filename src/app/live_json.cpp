// --live --json: one object per line of the table, and the object that
// says the energy meter is missing.
#include <cmath>

#include "app/json_line.h"
#include "app/json_output.h"

namespace ww {

std::string liveJson(const LiveFacts& facts) {
  using Json = nlohmann::ordered_json;
  Json j;
  j["t_s"] = facts.t;
  j["cpu_w"] = roundedNumber(facts.soc.cpu, 2);
  j["gpu_w"] = roundedNumber(facts.soc.gpu, 2);
  j["gauge_load_w"] = roundedNumber(facts.gaugeLoadW, 2);
  // Whole seconds, rounded as the table rounds them (to nearest, ties to even).
  std::optional<double> age;
  if (facts.gaugeAgeS) age = std::nearbyint(*facts.gaugeAgeS);
  j["gauge_age_s"] = age && std::fabs(*age) < 1e15 ? Json(static_cast<int64_t>(*age)) : Json(nullptr);
  j["cpu_estimated"] = facts.cpuEstimated;
  return jsonLine(j);
}

std::string liveUnavailableJson(const std::string& serviceName) {
  nlohmann::ordered_json j;
  j["error"] = "energy meter unavailable";
  j["energy_service"] = serviceName;
  return jsonLine(j);
}

}  // namespace ww
