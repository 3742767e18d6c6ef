#include "platform/linux/band/cgroup_parse.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/linux/base/proc_parse.h"
#include "util/text.h"

namespace ww::lnx {
namespace {

constexpr size_t kMaxCgroupPath = 4096;
constexpr size_t kMaxUnitName = 255;

// Calls `fn` with each line of `text`, without its line end; a last line
// without one counts too. Stops at the first line `fn` refuses.
template <typename Fn>
bool forEachLine(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (!fn(text.substr(0, end))) return false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

// The pieces of `text` between separators, empty ones included.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t end = text.find(separator);
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return out;
    text.remove_prefix(end + 1);
  }
}

std::optional<CgroupMembership> parseMembershipLine(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  // "ID:CONTROLLERS:PATH"; the path may itself hold colons.
  const size_t first = line.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;

  const auto id = parseDecimal(line.substr(0, first));
  if (!id || *id > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  CgroupMembership out;
  out.hierarchy = static_cast<uint32_t>(*id);

  // Only the unified hierarchy, id 0, has no controllers, and it never has
  // any.
  const std::string_view controllers = line.substr(first + 1, second - first - 1);
  if (controllers.empty() != (out.hierarchy == 0)) return std::nullopt;
  if (!controllers.empty()) {
    for (const std::string_view name : split(controllers, ',')) {
      if (name.empty()) return std::nullopt;
      out.controllers.emplace_back(name);
    }
  }

  const std::string_view path = line.substr(second + 1);
  if (path.empty() || path.front() != '/') return std::nullopt;
  out.path = path;
  return out;
}

// Undoes the kernel's escaping of mountinfo fields: a space, tab, line end
// or backslash is written as a backslash and three octal digits. A
// backslash in any other form, or an escaped NUL, is not the kernel's text.
std::optional<std::string> decodeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '\0') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (field.size() - i < 4) return std::nullopt;
    unsigned value = 0;
    for (size_t k = 1; k <= 3; ++k) {
      const char digit = field[i + k];
      if (digit < '0' || digit > '7') return std::nullopt;
      value = value * 8 + static_cast<unsigned>(digit - '0');
    }
    if (value == 0 || value > 0377) return std::nullopt;
    out.push_back(static_cast<char>(value));
    i += 3;
  }
  return out;
}

// Super options of a cgroup v1 mount that are not controllers: the generic
// ones every file system shows, cgroup's own flags and LSM labels.
bool isMountFlag(std::string_view option) {
  constexpr std::array<std::string_view, 13> kFlags = {
      "rw",    "ro",       "sync",           "dirsync",      "mand",
      "lazytime", "noprefix", "xattr",       "clone_children", "cpuset_v2_mode",
      "favordynmods", "seclabel", "none",
  };
  if (std::find(kFlags.begin(), kFlags.end(), option) != kFlags.end()) return true;
  // release_agent=, context= and the like; only a named hierarchy's
  // "name=…" stands for the hierarchy.
  return option.find('=') != std::string_view::npos && !option.starts_with("name=");
}

std::optional<CgroupMount> parseMountLine(std::string_view line) {
  // "ID PARENT MAJ:MIN ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS"
  const std::vector<std::string_view> fields = split(line, ' ');
  if (fields.size() < 10) return std::nullopt;
  if (!parseDecimal(fields[0]) || !parseDecimal(fields[1])) return std::nullopt;
  // Optional fields are "tag[:value]", never "-", and neither the root nor
  // the mount point can be "-": the first lone dash after them ends them.
  size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (fields.size() - dash < 4) return std::nullopt;
  const std::string_view type = fields[dash + 1];
  const std::string_view superOptions = fields[dash + 3];

  CgroupMount out;
  if (type == "cgroup2") {
    out.unified = true;
  } else if (type != "cgroup") {
    return std::nullopt;
  }
  auto root = decodeMountField(fields[3]);
  auto mountPoint = decodeMountField(fields[4]);
  if (!root || !mountPoint || !root->starts_with('/') || !mountPoint->starts_with('/')) {
    return std::nullopt;
  }
  out.root = std::move(*root);
  out.mountPoint = std::move(*mountPoint);
  if (!out.unified) {
    for (const std::string_view option : split(superOptions, ',')) {
      if (option.empty() || option.find('\0') != std::string_view::npos) return std::nullopt;
      if (!isMountFlag(option)) out.controllers.emplace_back(option);
    }
  }
  return out;
}

// Systemd's unit types, the part after a unit name's last dot.
bool isUnitType(std::string_view type) {
  constexpr std::array<std::string_view, 11> kTypes = {
      "service", "socket", "target", "device", "mount", "automount",
      "swap",    "timer",  "path",   "slice",  "scope",
  };
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

bool isUnitNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == ':' || c == '-' || c == '_' || c == '.' || c == '\\';
}

bool isScopeOrService(std::string_view unit) {
  return unit.ends_with(".scope") || unit.ends_with(".service");
}

}  // namespace

std::optional<std::vector<CgroupMembership>> parseProcCgroup(std::string_view text) {
  std::vector<CgroupMembership> out;
  const bool complete = forEachLine(text, [&out](std::string_view line) {
    auto membership = parseMembershipLine(line);
    if (!membership) return false;
    out.push_back(std::move(*membership));
    return true;
  });
  if (!complete) return std::nullopt;
  return out;
}

std::optional<std::string> v1PathOf(const std::vector<CgroupMembership>& lines,
                                    std::string_view controller) {
  for (const auto& line : lines) {
    if (line.hierarchy == 0) continue;
    const auto& names = line.controllers;
    if (std::find(names.begin(), names.end(), controller) != names.end()) return line.path;
  }
  return std::nullopt;
}

std::optional<std::string> unifiedPathOf(const std::vector<CgroupMembership>& lines) {
  for (const auto& line : lines) {
    if (line.hierarchy == 0 && line.controllers.empty()) return line.path;
  }
  return std::nullopt;
}

std::vector<CgroupMount> parseCgroupMounts(std::string_view mountinfo) {
  std::vector<CgroupMount> out;
  forEachLine(mountinfo, [&out](std::string_view line) {
    if (auto mount = parseMountLine(line)) out.push_back(std::move(*mount));
    return true;
  });
  return out;
}

std::optional<CpuMax> parseCpuMax(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quota = text.substr(0, space);
  const auto period = parseDecimal(text.substr(space + 1));
  if (!period || *period == 0) return std::nullopt;
  CpuMax out;
  out.periodUsec = *period;
  if (quota != "max") {
    out.quotaUsec = parseDecimal(quota);
    if (!out.quotaUsec) return std::nullopt;
  }
  return out;
}

std::optional<int64_t> parseCgroupInteger(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  const auto magnitude = parseDecimal(text);
  if (!magnitude) return std::nullopt;
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!negative) {
    if (*magnitude > kMax) return std::nullopt;
    return static_cast<int64_t>(*magnitude);
  }
  if (*magnitude > kMax + 1) return std::nullopt;
  if (*magnitude == kMax + 1) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(*magnitude);
}

std::optional<std::vector<int32_t>> parseCgroupProcs(std::string_view text) {
  std::vector<int32_t> out;
  const bool complete = forEachLine(text, [&out](std::string_view line) {
    const auto pid = parsePidName(line);
    if (!pid) return false;
    out.push_back(*pid);
    return true;
  });
  if (!complete) return std::nullopt;
  return out;
}

bool isSafeCgroupPath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.size() > kMaxCgroupPath) return false;
  if (path.size() == 1) return true;
  for (const std::string_view component : split(path.substr(1), '/')) {
    if (component.empty() || component == "." || component == "..") return false;
    if (component.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool isValidUnitName(std::string_view name) {
  // As systemd's unit_name_is_valid() with any of plain, instance and
  // template names allowed: the type follows the last dot; the first '@'
  // ends a non-empty prefix, and the instance may hold further '@'s.
  if (name.empty() || name.size() > kMaxUnitName) return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  if (!isUnitType(name.substr(dot + 1))) return false;
  const std::string_view stem = name.substr(0, dot);
  if (stem.front() == '@') return false;
  return std::all_of(stem.begin(), stem.end(),
                     [](char c) { return c == '@' || isUnitNameChar(c); });
}

std::optional<std::string> unitOfCgroupPath(std::string_view path) {
  if (!isSafeCgroupPath(path)) return std::nullopt;
  const std::string_view last = path.substr(path.rfind('/') + 1);
  if (!isValidUnitName(last) || !isScopeOrService(last)) return std::nullopt;
  return std::string(last);
}

std::optional<std::string> sliceOfCgroupPath(std::string_view path) {
  if (!unitOfCgroupPath(path)) return std::nullopt;
  const std::string_view parent = path.substr(0, path.rfind('/'));
  if (parent.empty()) return std::nullopt;  // the unit sits at the root
  const std::string_view slice = parent.substr(parent.rfind('/') + 1);
  if (!isValidUnitName(slice) || !slice.ends_with(".slice")) return std::nullopt;
  return std::string(slice);
}

bool isApplicationUnit(std::string_view unit) {
  // "app-[LAUNCHER-]ID[@RANDOM].service" or "app-[LAUNCHER-]ID-RANDOM.scope".
  constexpr std::string_view kApp = "app-";
  if (!isValidUnitName(unit) || !isScopeOrService(unit) || !unit.starts_with(kApp)) return false;
  const size_t prefixEnd = std::min(unit.find('@'), unit.rfind('.'));
  return prefixEnd > kApp.size();
}

std::optional<int> parseSystemdMajor(std::string_view version) {
  version = trimmed(version);
  if (version.starts_with('v')) version.remove_prefix(1);
  const size_t digits = std::min(version.find_first_not_of("0123456789"), version.size());
  const auto major = parseDecimal(version.substr(0, digits));
  if (!major || *major > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  return static_cast<int>(*major);
}

bool listsController(std::string_view text, std::string_view controller) {
  while (!text.empty()) {
    const size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) return false;
    text.remove_prefix(start);
    const size_t end = text.find_first_of(" \t\n");
    if (text.substr(0, end) == controller) return true;
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end);
  }
  return false;
}

}  // namespace ww::lnx
