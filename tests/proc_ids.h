// Turning pids into the governor's process ids and back, for tests whose
// processes carry no start time.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "procs/proc.h"

namespace ww {

inline std::vector<ProcId> unstamped(const std::vector<int32_t>& pids) {
  std::vector<ProcId> ids;
  for (const int32_t pid : pids) ids.push_back({pid, std::nullopt});
  return ids;
}

inline std::vector<int32_t> pidsOf(const std::vector<ProcId>& ids) {
  std::vector<int32_t> pids;
  for (const ProcId& p : ids) pids.push_back(p.pid);
  return pids;
}

inline std::set<int32_t> pidSetOf(const std::vector<ProcId>& ids) {
  std::set<int32_t> pids;
  for (const ProcId& p : ids) pids.insert(p.pid);
  return pids;
}

}  // namespace ww
