#include "energy/top_consumers.h"

#include <algorithm>

#include "app/warden.h"
#include "procs/process_table.h"
#include "util/format.h"

namespace ww {
namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset where the code point numbered `index` starts (or the size).
size_t codePointOffset(std::string_view s, size_t index) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (isContinuationByte(s[i])) continue;
    if (count == index) return i;
    ++count;
  }
  return s.size();
}

size_t codePoints(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(),
                                           [](char c) { return !isContinuationByte(c); }));
}

}  // namespace

std::unordered_map<int32_t, std::string> applicationNames(const std::vector<RunningApp>& apps) {
  std::unordered_map<int32_t, std::string> names;
  for (const RunningApp& app : apps) {
    if (!app.name || app.pid < 1) continue;
    names.insert_or_assign(app.pid, *app.name);
  }
  return names;
}

ConsumerMeasurement measureConsumers(const ProcessTable& procs, const EnergyCounters& previous,
                                     const EnergyCounters& current, double dt,
                                     const std::unordered_map<int32_t, std::string>& appNames) {
  std::unordered_map<int32_t, int32_t> parents;
  parents.reserve(procs.size());
  for (const Proc& p : procs) parents.try_emplace(p.pid, p.ppid);

  ConsumerMeasurement m;
  std::unordered_map<std::string_view, size_t> groupIndex;
  for (const Proc& p : procs) {
    const auto now = current.find(p.pid);
    const auto before = previous.find(p.pid);
    if (now == current.end() || before == previous.end()) continue;
    if (now->second.started != before->second.started || before->second.nj > now->second.nj) {
      continue;
    }
    const double w = static_cast<double>(now->second.nj - before->second.nj) / dt / 1e9;
    if (!(w > kMinConsumerWatts)) continue;
    m.pidWatts[p.pid] = w;

    std::string_view name = p.name;
    int32_t q = p.pid;
    for (int i = 0; i < kNameLookups; ++i) {
      if (const auto named = appNames.find(q); named != appNames.end()) {
        name = named->second;
        break;
      }
      const auto parent = parents.find(q);
      if (parent == parents.end()) break;
      q = parent->second;
      if (q < 2) break;
    }

    const auto [slot, added] = groupIndex.try_emplace(name, m.groups.size());
    if (added) m.groups.push_back({std::string(name), 0.0});
    m.groups[slot->second].watts += w;
  }

  std::stable_sort(m.groups.begin(), m.groups.end(),
                   [](const ConsumerGroup& a, const ConsumerGroup& b) { return a.watts > b.watts; });
  for (const ConsumerGroup& g : m.groups) m.total += g.watts;
  return m;
}

std::string fitName(std::string_view name) {
  std::string out;
  const size_t length = codePoints(name);
  if (length > kTopNameWidth) {
    out.assign(name.substr(0, codePointOffset(name, kTopNameWidth - 1)));
    out += "\u2026";
  } else {
    out.assign(name);
    out.append(kTopNameWidth - length, ' ');
  }
  return out;
}

std::string topHeaderText(double total) {
  return format("Top CPU energy  (%.2fW of CPU across all your processes)", total);
}

std::string topRowText(const ConsumerGroup& group) {
  return format("  %s%6.2f W", fitName(group.name).c_str(), group.watts);
}

void Warden::updateTopConsumers(const ProcessTable& procs) {
  const TimePoint now = platform().clock().now();
  EnergyCounters current;
  current.reserve(procs.size());
  for (const Proc& p : procs) {
    if (const auto e = processEnergy(platform().processes(), p.pid)) {
      current[p.pid] = EnergyMark{e->total, e->started};
    }
  }

  const auto hideRow = [](MenuItem& row) {
    row.title.clear();
    row.attributedTitle.reset();
    row.hidden = true;
  };

  if (!top.lastEnergyAt) {
    topHeader.title = kTopSampling;
    for (MenuItem& row : topItems) hideRow(row);
  } else if (const double dt = seconds(now - *top.lastEnergyAt); dt > kMinEnergyIntervalSeconds) {
    const auto names = applicationNames(platform().workspace().running());
    ConsumerMeasurement m = measureConsumers(procs, top.lastEnergy, current, dt, names);
    top.pidWatts = std::move(m.pidWatts);
    topHeader.title = topHeaderText(m.total);
    for (size_t i = 0; i < topItems.size(); ++i) {
      MenuItem& row = topItems[i];
      if (i >= m.groups.size()) {
        hideRow(row);
        continue;
      }
      row.title = topRowText(m.groups[i]);
      row.attributedTitle = row.title;
      row.monospaced = true;
      row.hidden = false;
    }
  }
  top.lastEnergy = std::move(current);
  top.lastEnergyAt = now;
}

}  // namespace ww
