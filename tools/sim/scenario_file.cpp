#include "sim/scenario_file.h"

namespace ww::simtool {

std::optional<Scenario> parseScenario(std::string_view, const std::string& source,
                                      std::string& error) {
  error = source + ":1: not read yet";
  return std::nullopt;
}

std::optional<Scenario> loadScenario(const std::string& path, std::string& error) {
  error = path + ": not read yet";
  return std::nullopt;
}

}  // namespace ww::simtool
