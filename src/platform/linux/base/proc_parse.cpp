#include "platform/linux/base/proc_parse.h"

#include <algorithm>
#include <limits>

namespace ww::lnx {
namespace {

bool isSeparator(char c) { return c == ' ' || c == '\n'; }

// Walks the space-separated fields that follow the name in stat. A field
// counts only when a separator follows it, so a cut-off number is refused.
class FieldCursor {
 public:
  explicit FieldCursor(std::string_view rest) : rest_(rest) {}

  std::optional<std::string_view> next() {
    size_t end = 0;
    while (end < rest_.size() && !isSeparator(rest_[end])) ++end;
    if (end == 0 || end == rest_.size()) return std::nullopt;
    const std::string_view field = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return field;
  }

 private:
  std::string_view rest_;
};

template <typename T>
std::optional<T> parseBounded(std::optional<std::string_view> field) {
  if (!field) return std::nullopt;
  const auto value = parseDecimal(*field);
  if (!value || *value > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(*value);
}

}  // namespace

std::optional<uint64_t> parseDecimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<int32_t> parsePidName(std::string_view name) {
  if (name.empty() || name.front() == '0' || name.size() > 10) return std::nullopt;
  const auto value = parseDecimal(name);
  if (!value || *value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*value);
}

std::optional<StatRecord> parseStatRecord(std::string_view text) {
  // "PID (NAME) S PPID PGRP SESSION TTY TPGID FLAGS ... UTIME(14) STIME(15)
  // ... STARTTIME(22) ..."
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  if (open < 2 || text[open - 1] != ' ') return std::nullopt;
  const auto pid = parseBounded<int32_t>(text.substr(0, open - 1));
  if (!pid) return std::nullopt;

  StatRecord out;
  StatFields& stat = out.fields;
  stat.pid = *pid;
  stat.comm = text.substr(open + 1, close - open - 1);

  std::string_view rest = text.substr(close + 1);
  if (rest.empty() || rest.front() != ' ') return std::nullopt;
  rest.remove_prefix(1);
  FieldCursor fields(rest);

  const auto state = fields.next();
  if (!state || state->size() != 1) return std::nullopt;
  stat.state = state->front();

  const auto ppid = parseBounded<int32_t>(fields.next());
  if (!ppid) return std::nullopt;
  stat.ppid = *ppid;

  // pgrp, session, tty_nr and tpgid (which is -1 without a terminal) are
  // skipped, but must be there.
  for (int i = 0; i < 4; ++i) {
    if (!fields.next()) return std::nullopt;
  }

  const auto flags = parseBounded<uint32_t>(fields.next());
  if (!flags) return std::nullopt;
  stat.flags = *flags;

  // From here on a missing or malformed field costs only the times.
  std::optional<uint64_t> utime;
  std::optional<uint64_t> stime;
  std::optional<uint64_t> start;
  for (int field = 10; field <= 22; ++field) {
    const auto value = fields.next();
    if (!value) return out;
    if (field == 14) utime = parseDecimal(*value);
    if (field == 15) stime = parseDecimal(*value);
    if (field == 22) start = parseDecimal(*value);
  }
  if (utime && stime && start && *utime <= UINT64_MAX - *stime) {
    out.times = ProcTimes{stat.pid, *utime + *stime, *start};
  }
  return out;
}

std::optional<StatFields> parseStat(std::string_view text) {
  const auto record = parseStatRecord(text);
  if (!record) return std::nullopt;
  return record->fields;
}

std::optional<uint32_t> parseStatusEffectiveUid(std::string_view text) {
  // "Uid:\t<real>\t<effective>\t<saved>\t<filesystem>" at the start of a line.
  constexpr std::string_view kKey = "Uid:";
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());

    std::optional<uint32_t> numbers[2];
    for (auto& number : numbers) {
      const size_t begin = line.find_first_not_of(" \t");
      if (begin == std::string_view::npos) return std::nullopt;
      line.remove_prefix(begin);
      const size_t end = std::min(line.find_first_of(" \t"), line.size());
      number = parseBounded<uint32_t>(line.substr(0, end));
      if (!number) return std::nullopt;
      line.remove_prefix(end);
    }
    return numbers[1];
  }
  return std::nullopt;
}

std::optional<ProcTimes> parseProcTimes(std::string_view text) {
  // "PID (NAME) S PPID ... UTIME(14) STIME(15) ... STARTTIME(22) ..."; the
  // name may hold any byte, so it ends at the last ')'.
  const size_t open = text.find(" (");
  const size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  const auto pid = parsePidName(text.substr(0, open));
  if (!pid) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  if (rest.empty() || rest.front() != ' ') return std::nullopt;
  rest.remove_prefix(1);
  FieldCursor fields(rest);

  ProcTimes out;
  out.pid = *pid;
  std::optional<uint64_t> utime;
  std::optional<uint64_t> stime;
  for (int field = 3; field <= 22; ++field) {
    const auto value = fields.next();
    if (!value) return std::nullopt;
    if (field == 14) utime = parseDecimal(*value);
    if (field == 15) stime = parseDecimal(*value);
    if (field == 22) {
      const auto start = parseDecimal(*value);
      if (!start) return std::nullopt;
      out.startTime = *start;
    }
  }
  if (!utime || !stime || *utime > UINT64_MAX - *stime) return std::nullopt;
  out.cpuTicks = *utime + *stime;
  return out;
}

std::optional<uint64_t> parseBusyTicks(std::string_view text) {
  // "cpu  user nice system idle iowait irq softirq steal guest guest_nice"
  const size_t lineEnd = text.find('\n');
  if (lineEnd == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(0, lineEnd + 1);
  if (!line.starts_with("cpu ")) return std::nullopt;
  line.remove_prefix(3);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  FieldCursor fields(line);
  uint64_t busy = 0;
  int field = 0;
  for (; field < 8; ++field) {
    const auto text = fields.next();
    if (!text) break;
    const auto value = parseDecimal(*text);
    if (!value) return std::nullopt;
    const bool counts = field != 3 && field != 4;  // idle and iowait are not busy
    if (counts) {
      if (*value > UINT64_MAX - busy) return std::nullopt;
      busy += *value;
    }
  }
  // Kernels before 2.6.11 had no steal field; fewer than seven is not this line.
  if (field < 7) return std::nullopt;
  return busy;
}

}  // namespace ww::lnx
