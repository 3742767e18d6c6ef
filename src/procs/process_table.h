// The user's process table, the switch into and out of the background band
// and the per-process readings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_source.h"
#include "procs/proc.h"

namespace ww {

// The processes whose owner is the real user running the program, in the
// kernel's listing order; empty when the listing fails.
ProcessTable snapshot(ProcessSource& source);

// One process of a listing: its parent and the CPU time it has used (user
// and system), in the kernel's clock ticks; nothing where the platform does
// not say.
struct CpuTicksSample {
  int32_t pid = 0;
  int32_t ppid = 0;
  std::optional<uint64_t> ticks;
  std::optional<uint64_t> startTicks = std::nullopt;  // when it started, as Proc::startTicks
};

// The same table, and each of its processes' CPU time from the same reads
// into `ticks` (cleared first).
ProcessTable snapshot(ProcessSource& source, std::vector<CpuTicksSample>& ticks);

// Moves one process (pid at least 0) into the background band or out of it.
// On failure the result carries the system's error number.
SysResult setBackground(ProcessSource& source, int32_t pid, bool on);

// The same for a process kept across ticks: only while its pid still names
// the process that started then (ESRCH otherwise: it is gone, or its pid
// was reused, and nothing is changed). Without a start time, by pid alone.
SysResult setBackground(ProcessSource& source, const ProcId& p, bool on);

// Match Charger's quota (ProcessSource::setBandQuota) for a process kept
// across ticks, checked the same way.
SysResult setBandQuota(ProcessSource& source, const ProcId& p, double cpus);

std::optional<EnergyReading> processEnergy(ProcessSource& source, int32_t pid);

// The executable's absolute path, decoded as UTF-8 (invalid bytes replaced).
std::optional<std::string> executablePath(ProcessSource& source, int32_t pid);

}  // namespace ww
