// Scenario files: the TOML text that describes a scenario of the simulated
// laptop (scenarios/FORMAT.md), read into a Scenario. A fault in the file is
// one line naming where it is and the key at fault, the way compilers write
// theirs, so an editor can jump to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim/scenario.h"

namespace ww::simtool {

// Reads a scenario from TOML text; `source` names it in messages (a path).
// On a fault: nothing, and `error` holds "<source>:<line>: <what is wrong>"
// (or "<source>:<line>:<column>: ..." for a TOML syntax error), one line,
// naming the key. The first fault found is the one reported. On success
// `error` is cleared.
std::optional<Scenario> parseScenario(std::string_view text, const std::string& source,
                                      std::string& error);

// Reads the file at `path`; a file that cannot be read is
// "<path>: <what the system says>".
std::optional<Scenario> loadScenario(const std::string& path, std::string& error);

}  // namespace ww::simtool
