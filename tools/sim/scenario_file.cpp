#include "sim/scenario_file.h"

#include <fcntl.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/base/unique_fd.h"

namespace ww::simtool {
namespace {

constexpr double kMaxDurationS = 86400;  // a day of virtual time
constexpr double kMaxDemandCpus = 64;
constexpr size_t kMaxFileBytes = 16U << 20;
constexpr size_t kMaxShownBytes = 64;  // of a text value quoted in a message

// A fault in the file: the line it is on and what is wrong.
struct Fault {
  uint32_t line = 1;
  std::string what;
};
using Check = std::optional<Fault>;

// ---- Text for messages -------------------------------------------------

// Shortest text that reads back as `v`, with "." whatever the locale.
std::string number(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string number(int64_t v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// `s` in double quotes, with quotes, backslashes and control bytes escaped
// and a long text cut short (at a character boundary), so that a message
// stays one readable line.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (i >= kMaxShownBytes && (c & 0xC0) != 0x80) {
      out += "...";
      break;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// A message as one line: any control byte left (a path or the TOML
// reader's own words could hold one) is written as an escape.
std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string_view typeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

uint32_t lineOf(const toml::source_region& region) {
  return std::max<uint32_t>(1, region.begin.line);
}
uint32_t lineOf(const toml::node& node) { return lineOf(node.source()); }

// ---- Ranges ------------------------------------------------------------

// The values a number may take: from `lo` (or above it when `loOpen`) up
// to `hi` when there is one; `hiNote` says what the bound is when it is
// not a constant ("the duration").
struct Bound {
  double lo = 0;
  bool loOpen = false;
  std::optional<double> hi;
  std::string hiNote;

  bool holds(double v) const {
    if (loOpen ? !(v > lo) : !(v >= lo)) return false;
    return !hi || v <= *hi;
  }
  std::string text() const {
    const std::string note = hiNote.empty() ? "" : " (" + hiNote + ")";
    if (!hi) return loOpen ? "above " + number(lo) : number(lo) + " or more";
    if (loOpen) return "above " + number(lo) + " and at most " + number(*hi) + note;
    return "from " + number(lo) + " to " + number(*hi) + note;
  }
};

Bound atLeast(double lo) { return {lo, false, std::nullopt, {}}; }
Bound above(double lo) { return {lo, true, std::nullopt, {}}; }
Bound within(double lo, double hi, std::string note = {}) {
  return {lo, false, hi, std::move(note)};
}
Bound aboveUpTo(double lo, double hi) { return {lo, true, hi, {}}; }

// ---- One table of the file ---------------------------------------------

// A table being read, with the dotted name its keys have in messages
// ("laptop.", "process.demand."; empty at the top).
class Table {
 public:
  Table(const toml::table& table, std::string prefix) : table_(table), prefix_(std::move(prefix)) {}

  uint32_t line() const { return lineOf(table_); }
  const toml::node* find(std::string_view key) const { return table_.get(key); }
  std::string name(std::string_view key) const { return quoted(prefix_ + std::string(key)); }
  const std::string& prefix() const { return prefix_; }

  // The first key (by line) that is not one of `known`.
  Check unknownKeys(std::initializer_list<std::string_view> known,
                    std::string_view context = {}) const {
    const toml::key* first = nullptr;
    for (const auto& [key, value] : table_) {
      if (std::find(known.begin(), known.end(), key.str()) != known.end()) continue;
      if (first == nullptr || lineOf(key.source()) < lineOf(first->source())) first = &key;
    }
    if (first == nullptr) return std::nullopt;
    std::string what = "unknown key " + name(first->str());
    if (!context.empty()) what += " " + std::string(context);
    return Fault{lineOf(first->source()), std::move(what)};
  }

  Check missing(std::string_view key) const { return Fault{line(), "missing key " + name(key)}; }

  Check wrongType(std::string_view key, const toml::node& node, std::string_view expected) const {
    return Fault{lineOf(node), name(key) + " must be " + std::string(expected) + ", not " +
                                   std::string(typeName(node.type()))};
  }

  // A number (an integer or a float) within `bound`. `out` keeps its value
  // when the key is absent and not `required`.
  Check real(std::string_view key, const Bound& bound, double& out, bool required = false) const {
    const toml::node* node = find(key);
    if (node == nullptr) return required ? missing(key) : std::nullopt;
    double v = 0;
    if (const auto* i = node->as_integer()) {
      v = static_cast<double>(i->get());
    } else if (const auto* f = node->as_floating_point()) {
      v = f->get();
      if (!std::isfinite(v)) {
        return Fault{lineOf(*node), name(key) + " must be a finite number, not " + number(v)};
      }
    } else {
      return wrongType(key, *node, "a number");
    }
    if (!bound.holds(v)) {
      return Fault{lineOf(*node), name(key) + " must be " + bound.text() + ", not " + number(v)};
    }
    out = v;
    return std::nullopt;
  }

  // An integer from `lo` to `hi` (a float, even a whole one, is refused).
  Check whole(std::string_view key, int64_t lo, int64_t hi, int64_t& out,
              bool required = false) const {
    const toml::node* node = find(key);
    if (node == nullptr) return required ? missing(key) : std::nullopt;
    const auto* i = node->as_integer();
    if (i == nullptr) return wrongType(key, *node, "an integer");
    const int64_t v = i->get();
    if (v < lo || v > hi) {
      return Fault{lineOf(*node), name(key) + " must be from " + number(lo) + " to " + number(hi) +
                                      ", not " + number(v)};
    }
    out = v;
    return std::nullopt;
  }

  Check text(std::string_view key, std::optional<std::string>& out, bool required = false) const {
    const toml::node* node = find(key);
    if (node == nullptr) return required ? missing(key) : std::nullopt;
    const auto* s = node->as_string();
    if (s == nullptr) return wrongType(key, *node, "a string");
    out = s->get();
    return std::nullopt;
  }

  Check flag(std::string_view key, bool& out) const {
    const toml::node* node = find(key);
    if (node == nullptr) return std::nullopt;
    const auto* b = node->as_boolean();
    if (b == nullptr) return wrongType(key, *node, "a boolean (true or false)");
    out = b->get();
    return std::nullopt;
  }

  // A sub-table (nothing when absent).
  Check table(std::string_view key, const toml::table*& out, bool required = false) const {
    out = nullptr;
    const toml::node* node = find(key);
    if (node == nullptr) return required ? missing(key) : std::nullopt;
    out = node->as_table();
    if (out == nullptr) return wrongType(key, *node, "a table");
    return std::nullopt;
  }

  // An array of tables ([[key]] sections, or an array of inline tables).
  Check tables(std::string_view key, std::vector<const toml::table*>& out) const {
    out.clear();
    const toml::node* node = find(key);
    if (node == nullptr) return std::nullopt;
    const auto* array = node->as_array();
    if (array == nullptr) {
      return wrongType(key, *node, "an array of tables ([[" + std::string(key) + "]])");
    }
    for (const auto& element : *array) {
      const auto* t = element.as_table();
      if (t == nullptr) {
        return Fault{lineOf(element), "each of " + name(key) + " must be a table, not " +
                                          std::string(typeName(element.type()))};
      }
      out.push_back(t);
    }
    return std::nullopt;
  }

 private:
  const toml::table& table_;
  std::string prefix_;
};

bool hasControlBytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  });
}

// ---- The sections ------------------------------------------------------

Check readLaptop(const Table& t, ScenarioLaptop& l) {
  if (auto f =
          t.unknownKeys({"base_watts", "gpu_watts", "panel_span_watts", "brightness",
                         "watts_per_cpu", "cpus", "battery_wh", "battery_percent", "battery_volts",
                         "max_charge_watts", "gauge_interval", "gauge_delay"})) {
    return f;
  }
  for (const auto& [key, bound, out] : {
           std::tuple<std::string_view, Bound, double*>{"base_watts", atLeast(0), &l.baseWatts},
           {"gpu_watts", atLeast(0), &l.gpuWatts},
           {"panel_span_watts", atLeast(0), &l.panelSpanWatts},
           {"brightness", within(0, 1), &l.brightness},
           {"watts_per_cpu", above(0), &l.wattsPerCpu},
           {"cpus", above(0), &l.cpus},
           {"battery_wh", above(0), &l.batteryWh},
           {"battery_percent", within(0, 100), &l.batteryPercent},
           {"battery_volts", above(0), &l.batteryVolts},
           {"max_charge_watts", atLeast(0), &l.maxChargeWatts},
           {"gauge_interval", above(0), &l.gaugeIntervalS},
           {"gauge_delay", atLeast(0), &l.gaugeDelayS},
       }) {
    if (auto f = t.real(key, bound, *out)) return f;
  }
  return std::nullopt;
}

Check readCharger(const Table& t, ScenarioCharger& c) {
  if (auto f = t.unknownKeys({"rating_watts", "efficiency", "volts", "plugged"})) return f;
  int64_t rating = c.ratingWatts;
  if (auto f = t.whole("rating_watts", 1, std::numeric_limits<int>::max(), rating)) return f;
  c.ratingWatts = static_cast<int>(rating);
  if (auto f = t.real("efficiency", aboveUpTo(0, 1), c.efficiency)) return f;
  if (auto f = t.real("volts", above(0), c.volts)) return f;
  return t.flag("plugged", c.plugged);
}

Check readDemand(const Table& t, Profile& p) {
  std::optional<std::string> kind;
  if (auto f = t.text("kind", kind, true)) return f;
  const Bound cpus = within(0, kMaxDemandCpus);
  const auto context = "for a " + quoted(*kind) + " demand";
  if (*kind == "steady") {
    p.kind = Profile::Kind::kSteady;
    if (auto f = t.unknownKeys({"kind", "cpus"}, context)) return f;
    return t.real("cpus", cpus, p.low, true);
  }
  if (*kind == "step") {
    p.kind = Profile::Kind::kStep;
    if (auto f = t.unknownKeys({"kind", "at", "from", "to"}, context)) return f;
    if (auto f = t.real("at", atLeast(0), p.at, true)) return f;
    if (auto f = t.real("from", cpus, p.low, true)) return f;
    return t.real("to", cpus, p.high, true);
  }
  if (*kind == "periodic") {
    p.kind = Profile::Kind::kPeriodic;
    if (auto f = t.unknownKeys({"kind", "period", "on", "high", "low", "phase"}, context)) return f;
    if (auto f = t.real("period", above(0), p.period, true)) return f;
    if (auto f = t.real("on", within(0, p.period, "the period"), p.on, true)) return f;
    if (auto f = t.real("high", cpus, p.high, true)) return f;
    if (auto f = t.real("low", cpus, p.low, true)) return f;
    return t.real("phase", atLeast(0), p.phase);
  }
  if (*kind == "bursts") {
    p.kind = Profile::Kind::kBursts;
    if (auto f = t.unknownKeys({"kind", "mean_gap", "mean_length", "high", "low", "seed"}, context)) {
      return f;
    }
    if (auto f = t.real("mean_gap", above(0), p.meanGap, true)) return f;
    if (auto f = t.real("mean_length", above(0), p.meanLength, true)) return f;
    if (auto f = t.real("high", cpus, p.high, true)) return f;
    if (auto f = t.real("low", cpus, p.low, true)) return f;
    int64_t seed = 1;
    if (auto f = t.whole("seed", 0, std::numeric_limits<int64_t>::max(), seed)) return f;
    p.seed = static_cast<uint64_t>(seed);
    return std::nullopt;
  }
  return Fault{lineOf(*t.find("kind")), t.name("kind") +
                                            " must be one of \"steady\", \"step\", \"periodic\", "
                                            "\"bursts\", not " +
                                            quoted(*kind)};
}

// Where a process's own values are, for the checks across processes.
struct ProcessLines {
  uint32_t pid = 1;
  uint32_t ppid = 1;
  uint32_t app = 1;
};

Check readProcess(const Table& t, ScenarioProcess& p, ProcessLines& lines) {
  p.line = static_cast<int>(t.line());
  if (auto f = t.unknownKeys({"pid", "ppid", "uid", "name", "exe", "app", "demand"})) return f;
  int64_t v = 0;
  if (auto f = t.whole("pid", 2, std::numeric_limits<int32_t>::max(), v, true)) return f;
  p.pid = static_cast<int32_t>(v);
  v = p.ppid;
  if (auto f = t.whole("ppid", 0, std::numeric_limits<int32_t>::max(), v)) return f;
  p.ppid = static_cast<int32_t>(v);
  v = p.uid;
  // (uid_t)-1 means "no user" to the kernel.
  if (auto f = t.whole("uid", 0, int64_t{std::numeric_limits<uint32_t>::max()} - 1, v)) return f;
  p.uid = static_cast<uint32_t>(v);

  std::optional<std::string> name;
  if (auto f = t.text("name", name, true)) return f;
  if (name->empty() || hasControlBytes(*name)) {
    return Fault{lineOf(*t.find("name")),
                 t.name("name") + " must be a non-empty name without control characters"};
  }
  p.name = std::move(*name);
  if (auto f = t.text("exe", p.exe)) return f;
  if (p.exe && (p.exe->empty() || p.exe->front() != '/' || hasControlBytes(*p.exe))) {
    return Fault{lineOf(*t.find("exe")),
                 t.name("exe") + " must be an absolute path, not " + quoted(*p.exe)};
  }
  if (auto f = t.text("app", p.app)) return f;
  if (p.app && (p.app->empty() || hasControlBytes(*p.app))) {
    return Fault{lineOf(*t.find("app")),
                 t.name("app") + " must be a non-empty name without control characters"};
  }

  const toml::table* demand = nullptr;
  if (auto f = t.table("demand", demand, true)) return f;
  if (auto f = readDemand(Table(*demand, t.prefix() + "demand."), p.demand)) return f;

  lines.pid = lineOf(*t.find("pid"));
  lines.ppid = t.find("ppid") ? lineOf(*t.find("ppid")) : t.line();
  lines.app = t.find("app") ? lineOf(*t.find("app")) : t.line();
  return std::nullopt;
}

// Pids once each, parents that exist, no loop of parents, apps once each.
Check checkFamily(const std::vector<ScenarioProcess>& procs,
                  const std::vector<ProcessLines>& lines) {
  const size_t n = procs.size();
  std::unordered_map<int32_t, size_t> byPid;
  std::unordered_map<std::string, size_t> byApp;
  for (size_t i = 0; i < n; ++i) {
    const auto [at, fresh] = byPid.try_emplace(procs[i].pid, i);
    if (!fresh) {
      return Fault{lines[i].pid, "\"process.pid\" " + number(int64_t{procs[i].pid}) +
                                     " is already used on line " +
                                     number(int64_t{lines[at->second].pid})};
    }
    if (procs[i].app) {
      const auto [other, first] = byApp.try_emplace(*procs[i].app, i);
      if (!first) {
        return Fault{lines[i].app, "\"process.app\" " + quoted(*procs[i].app) +
                                       " is already used on line " +
                                       number(int64_t{lines[other->second].app})};
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const int32_t ppid = procs[i].ppid;
    if (ppid == 0 || ppid == 1) continue;
    if (ppid == procs[i].pid) {
      return Fault{lines[i].ppid,
                   "\"process.ppid\" " + number(int64_t{ppid}) + " is the process itself"};
    }
    if (byPid.find(ppid) == byPid.end()) {
      return Fault{lines[i].ppid,
                   "\"process.ppid\" " + number(int64_t{ppid}) +
                       " names no process (it must be 0, 1 or another process's pid)"};
    }
  }
  // Walk up from each process; a walk that meets itself is a loop.
  enum : uint8_t { kUnseen, kOnWalk, kDone };
  std::vector<uint8_t> state(n, kUnseen);
  std::vector<size_t> walk;
  for (size_t start = 0; start < n; ++start) {
    walk.clear();
    std::optional<size_t> at = start;
    while (at && state[*at] == kUnseen) {
      state[*at] = kOnWalk;
      walk.push_back(*at);
      const auto parent = byPid.find(procs[*at].ppid);
      at = parent == byPid.end() ? std::nullopt : std::optional<size_t>(parent->second);
    }
    if (at && state[*at] == kOnWalk) {
      // From `at` on, the walk is the loop; name its first process in the file.
      const size_t first = *std::min_element(std::find(walk.begin(), walk.end(), *at), walk.end());
      return Fault{lines[first].ppid, "\"process.ppid\" " + number(int64_t{procs[first].ppid}) +
                                          " makes a loop: the process would be its own ancestor"};
    }
    for (const size_t w : walk) state[w] = kDone;
  }
  return std::nullopt;
}

Check checkFront(const std::optional<std::string>& front,
                 const std::unordered_map<std::string, size_t>& apps, std::string_view key,
                 uint32_t line) {
  if (!front || apps.count(*front)) return std::nullopt;
  return Fault{line, quoted(key) + " " + quoted(*front) + " names no process's app"};
}

Check readEvent(const Table& t, double duration,
                const std::unordered_map<std::string, size_t>& apps, ScenarioEvent& e) {
  e.line = static_cast<int>(t.line());
  if (auto f = t.unknownKeys({"at", "front", "charger", "brightness", "mode"})) return f;
  if (auto f = t.real("at", within(0, duration, "the duration"), e.at, true)) return f;

  std::vector<std::string_view> given;
  for (const std::string_view action : {"front", "charger", "brightness", "mode"}) {
    if (t.find(action) != nullptr) given.push_back(action);
  }
  if (given.empty()) {
    return Fault{t.line(),
                 "an event needs one of \"front\", \"charger\", \"brightness\" or \"mode\""};
  }
  if (given.size() > 1) {
    const uint32_t line = std::max(lineOf(*t.find(given[0])), lineOf(*t.find(given[1])));
    return Fault{line, "an event takes one action, this one has both " + t.name(given[0]) +
                           " and " + t.name(given[1])};
  }
  if (given[0] == "front") {
    if (auto f = t.text("front", e.front)) return f;
    return checkFront(e.front, apps, "event.front", lineOf(*t.find("front")));
  }
  if (given[0] == "charger") {
    std::optional<std::string> state;
    if (auto f = t.text("charger", state)) return f;
    if (*state != "plugged" && *state != "pulled") {
      return Fault{lineOf(*t.find("charger")),
                   t.name("charger") + " must be \"plugged\" or \"pulled\", not " + quoted(*state)};
    }
    e.plugged = *state == "plugged";
    return std::nullopt;
  }
  if (given[0] == "mode") {
    if (auto f = t.text("mode", e.mode)) return f;
    if (*e.mode != "eco" && *e.mode != "match" && *e.mode != "off") {
      return Fault{lineOf(*t.find("mode")),
                   t.name("mode") + " must be \"eco\", \"match\" or \"off\", not " + quoted(*e.mode)};
    }
    return std::nullopt;
  }
  double brightness = 0;
  if (auto f = t.real("brightness", within(0, 1), brightness)) return f;
  e.brightness = brightness;
  return std::nullopt;
}

Check readScenario(const toml::table& root, Scenario& s) {
  const Table top(root, "");
  if (auto f = top.unknownKeys(
          {"name", "description", "duration", "front", "laptop", "charger", "process", "event"})) {
    return f;
  }
  std::optional<std::string> text;
  if (auto f = top.text("name", text, true)) return f;
  if (text->empty() || hasControlBytes(*text)) {
    return Fault{lineOf(*top.find("name")), "\"name\" must be one non-empty line"};
  }
  s.name = std::move(*text);
  text.reset();
  if (auto f = top.text("description", text)) return f;
  s.description = text.value_or("");
  if (auto f = top.real("duration", aboveUpTo(0, kMaxDurationS), s.durationS, true)) return f;
  if (auto f = top.text("front", s.front)) return f;

  const toml::table* section = nullptr;
  if (auto f = top.table("laptop", section)) return f;
  if (section != nullptr) {
    if (auto f = readLaptop(Table(*section, "laptop."), s.laptop)) return f;
  }
  if (auto f = top.table("charger", section)) return f;
  if (section != nullptr) {
    if (auto f = readCharger(Table(*section, "charger."), s.charger)) return f;
  }

  std::vector<const toml::table*> tables;
  if (auto f = top.tables("process", tables)) return f;
  if (tables.empty()) return Fault{top.line(), "a scenario needs at least one [[process]]"};
  std::vector<ProcessLines> lines(tables.size());
  s.processes.resize(tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    if (auto f = readProcess(Table(*tables[i], "process."), s.processes[i], lines[i])) return f;
  }
  if (auto f = checkFamily(s.processes, lines)) return f;

  std::unordered_map<std::string, size_t> apps;
  for (size_t i = 0; i < s.processes.size(); ++i) {
    if (s.processes[i].app) apps.emplace(*s.processes[i].app, i);
  }
  if (s.front) {
    if (auto f = checkFront(s.front, apps, "front", lineOf(*top.find("front")))) return f;
  }

  if (auto f = top.tables("event", tables)) return f;
  s.events.resize(tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    if (auto f = readEvent(Table(*tables[i], "event."), s.durationS, apps, s.events[i])) return f;
  }
  std::stable_sort(s.events.begin(), s.events.end(),
                   [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.at < b.at; });
  return std::nullopt;
}

// The whole file at `path`, or the errno that stopped reading it.
int readWhole(const std::string& path, std::string& out) {
  const lnx::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return errno;
  out.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxFileBytes) return EFBIG;
  }
}

}  // namespace

std::optional<Scenario> parseScenario(std::string_view text, const std::string& source,
                                      std::string& error) {
  toml::table root;
  try {
    root = toml::parse(text, std::string_view(source));
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    error = oneLine(source + ":" + number(int64_t{at.line}) + ":" + number(int64_t{at.column}) +
                    ": " + std::string(e.description()));
    return std::nullopt;
  }
  Scenario s;
  if (const auto fault = readScenario(root, s)) {
    error = oneLine(source + ":" + number(int64_t{fault->line}) + ": " + fault->what);
    return std::nullopt;
  }
  error.clear();
  return s;
}

std::optional<Scenario> loadScenario(const std::string& path, std::string& error) {
  std::string text;
  if (const int err = readWhole(path, text); err != 0) {
    error = oneLine(path + ": " + std::error_code(err, std::generic_category()).message());
    return std::nullopt;
  }
  return parseScenario(text, path, error);
}

}  // namespace ww::simtool
