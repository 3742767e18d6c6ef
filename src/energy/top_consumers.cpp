#include "energy/top_consumers.h"

#include <algorithm>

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
                                     const CounterReadings& current, double dt,
                                     const std::unordered_map<int32_t, std::string>& appNames) {
  // Parents by pid, sorted; when a pid is listed twice its first entry counts.
  std::vector<std::pair<int32_t, int32_t>> parents;
  parents.reserve(procs.size());
  for (const Proc& p : procs) parents.emplace_back(p.pid, p.ppid);
  std::stable_sort(parents.begin(), parents.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  parents.erase(std::unique(parents.begin(), parents.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                parents.end());
  const auto parentOf = [&](int32_t pid) -> std::optional<int32_t> {
    const auto it = std::lower_bound(parents.begin(), parents.end(), pid,
                                     [](const auto& e, int32_t key) { return e.first < key; });
    if (it == parents.end() || it->first != pid) return std::nullopt;
    return it->second;
  };

  ConsumerMeasurement m;
  std::unordered_map<std::string_view, size_t> groupIndex;
  for (size_t i = 0; i < procs.size() && i < current.size(); ++i) {
    const Proc& p = procs[i];
    const auto before = previous.find(p.pid);
    if (!current[i] || before == previous.end()) continue;
    const EnergyMark& now = *current[i];
    if (now.started != before->second.started || before->second.nj > now.nj) continue;
    const double w = static_cast<double>(now.nj - before->second.nj) / dt / 1e9;
    if (!(w > kMinConsumerWatts)) continue;
    m.watts.emplace_back(p.pid, w);

    std::string_view name = p.name;
    int32_t q = p.pid;
    for (int lookup = 0; lookup < kNameLookups; ++lookup) {
      if (const auto named = appNames.find(q); named != appNames.end()) {
        name = named->second;
        break;
      }
      const std::optional<int32_t> parent = parentOf(q);
      if (!parent) break;
      q = *parent;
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

namespace {

// Makes `map` hold exactly the given entries (a later entry for the same key
// wins), overwriting entries in place. The usual tick finds every key
// already there and nothing else, so it allocates and frees nothing; only
// when keys came or went (or a key was given twice) is the map swept.
template <typename Map>
void replaceEntries(Map& map, const std::vector<std::pair<int32_t, typename Map::mapped_type>>& entries) {
  for (const auto& [key, value] : entries) map.insert_or_assign(key, value);
  std::vector<int32_t> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(e.first);
  std::sort(keys.begin(), keys.end());
  const bool givenTwice = std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  if (!givenTwice && map.size() == keys.size()) return;
  std::erase_if(map, [&](const auto& entry) {
    return !std::binary_search(keys.begin(), keys.end(), entry.first);
  });
}

}  // namespace

void storeCounters(EnergyCounters& counters, const ProcessTable& procs,
                   const CounterReadings& current) {
  std::vector<std::pair<int32_t, EnergyMark>> read;
  read.reserve(procs.size());
  for (size_t i = 0; i < procs.size() && i < current.size(); ++i) {
    if (current[i]) read.emplace_back(procs[i].pid, *current[i]);
  }
  replaceEntries(counters, read);
}

void storeWatts(std::unordered_map<int32_t, double>& pidWatts,
                const std::vector<std::pair<int32_t, double>>& watts) {
  replaceEntries(pidWatts, watts);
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

std::string topHeaderText(double total, bool estimate) {
  return format("Top CPU energy  (%s%.2fW of CPU across all your processes)", estimate ? "~" : "",
                total);
}

std::string topRowText(const ConsumerGroup& group, bool estimate) {
  if (estimate) {
    const std::string watts = format("~%.2f", group.watts);
    return format("  %s%6s W", fitName(group.name).c_str(), watts.c_str());
  }
  return format("  %s%6.2f W", fitName(group.name).c_str(), group.watts);
}

}  // namespace ww
