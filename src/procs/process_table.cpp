#include "procs/process_table.h"

#include "util/utf8.h"

namespace ww {

namespace {

ProcessTable listUserProcesses(ProcessSource& source, std::vector<CpuTicksSample>* ticks) {
  ProcessTable table;
  auto pids = source.listPids();
  if (!pids || pids->empty()) return table;
  const uint32_t uid = source.realUid();
  table.reserve(pids->size());
  if (ticks != nullptr) ticks->reserve(pids->size());
  for (const int32_t pid : *pids) {
    if (pid <= 0) continue;
    auto info = source.shortInfo(pid);
    if (!info || info->uid != uid) continue;
    const std::string_view comm = std::string_view(info->comm).substr(0, info->comm.find('\0'));
    table.push_back(
        Proc{pid, static_cast<int32_t>(info->ppid), sanitizeUtf8(comm), info->startTicks});
    if (ticks != nullptr) {
      ticks->push_back({pid, static_cast<int32_t>(info->ppid), info->cpuTicks, info->startTicks});
    }
  }
  return table;
}

}  // namespace

ProcessTable snapshot(ProcessSource& source) { return listUserProcesses(source, nullptr); }

ProcessTable snapshot(ProcessSource& source, std::vector<CpuTicksSample>& ticks) {
  ticks.clear();
  return listUserProcesses(source, &ticks);
}

SysResult setBackground(ProcessSource& source, int32_t pid, bool on) {
  return source.setInBand(pid, on);
}

SysResult setBackground(ProcessSource& source, const ProcId& p, bool on) {
  if (!p.startTicks) return source.setInBand(p.pid, on);
  return source.setInBandOf(p.pid, *p.startTicks, on);
}

SysResult setBandQuota(ProcessSource& source, const ProcId& p, double cpus) {
  if (!p.startTicks) return source.setBandQuota(p.pid, cpus);
  return source.setBandQuotaOf(p.pid, *p.startTicks, cpus);
}

std::optional<EnergyReading> processEnergy(ProcessSource& source, int32_t pid) {
  return source.energy(pid);
}

std::optional<std::string> executablePath(ProcessSource& source, int32_t pid) {
  auto path = source.executablePath(pid);
  if (!path) return std::nullopt;
  const std::string_view raw = std::string_view(*path).substr(0, path->find('\0'));
  if (raw.empty()) return std::nullopt;
  return sanitizeUtf8(raw);
}

}  // namespace ww
