// The user's process table, the background-state switch and the per-process
// readings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/process_source.h"
#include "procs/proc.h"

namespace ww {

struct Globals;

// The processes whose owner is the real user running the program, in the
// kernel's listing order; empty when the listing fails.
ProcessTable snapshot(ProcessSource& source);

// Moves one process (pid at least 0) into the background band or out of it.
// On failure the result carries the system's error number.
SysResult setBackground(ProcessSource& source, const Globals& g, int32_t pid, bool on);

std::optional<EnergyReading> processEnergy(ProcessSource& source, int32_t pid);

// The executable's absolute path, decoded as UTF-8 (invalid bytes replaced).
std::optional<std::string> executablePath(ProcessSource& source, int32_t pid);

}  // namespace ww
