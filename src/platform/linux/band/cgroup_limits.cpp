/*
 * Finds out whether a cgroup directory restricts its members, and by which file. limitSetIn picks
 * the file set for the hierarchy, readLimit fetches each text, and v2LimitOf or v1CpuLimitOf
 * judges it. Doubt counts as a limit throughout: unreadable files and texts that do not parse are
 * reported, not passed over. One call looks at one directory; parentCgroupPath gives the next path
 * for a walk up to the root.
 */
#include "platform/linux/band/cgroup_limits.h"

#include <sys/stat.h>

#include <array>

#include "platform/linux/band/cgroup_parse.h"
#include "platform/linux/base/unique_fd.h"
#include "util/text.h"

namespace ww::lnx {
namespace {

enum class Shape {
  kMaxOrValue,  // "max" is none
  kList,        // empty is none
  kCpuMax,      // "max PERIOD" is none
};

struct LimitFile {
  std::string_view name;
  Shape shape;
};

// The order decides which limit is reported when a group sets several, as limitSetIn stops at the
// first. A file not listed here is never read and never counts as a limit.
constexpr std::array<LimitFile, 8> kV2Files = {{
    {"memory.max", Shape::kMaxOrValue},
    {"memory.high", Shape::kMaxOrValue},
    {"memory.swap.max", Shape::kMaxOrValue},
    {"pids.max", Shape::kMaxOrValue},
    {"io.max", Shape::kList},
    {"cpu.max", Shape::kCpuMax},
    {"cpuset.cpus", Shape::kList},
    {"cpuset.mems", Shape::kList},
}};

constexpr std::string_view kV1Quota = "cpu.cfs_quota_us";

// The value with its line ends and surrounding blanks gone; several lines
// (io.max has one per device) are joined with "; ".
std::string shown(std::string_view text) {
  std::string out;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = trimmed(rest.substr(0, end));
    // Blank lines add nothing, so a text of line ends alone becomes empty, which kList takes as no
    // limit. "a\n\nb\n" becomes "a; b".
    if (!line.empty()) out += (out.empty() ? "" : "; ") + std::string(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

bool sets(Shape shape, std::string_view text) {
  const std::string value = shown(text);
  switch (shape) {
    case Shape::kMaxOrValue:
      // An empty text differs from "max" too and so counts as a limit.
      return value != "max";
    case Shape::kList:
      return !value.empty();
    case Shape::kCpuMax: {
      const auto max = parseCpuMax(text);
      // "25000 100000" has a quota and is a limit, "max 100000" is not; a text that fails to parse
      // is one.
      return !max || max->quotaUsec.has_value();
    }
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The limit one file of `dir` sets, reading it only when it is there.
std::optional<CgroupLimit> readLimit(const std::string& dir, std::string_view file,
                                     std::optional<CgroupLimit> (*of)(std::string_view,
                                                                      std::string_view)) {
  const std::string path = dir + "/" + std::string(file);
  const auto text = readSmallFile(path);
  if (!text) {
    // Tells a file that is absent, which sets no limit, from one that is there but failed to read.
    if (!exists(path)) return std::nullopt;
    return CgroupLimit{std::string(file), "(unreadable)"};
  }
  return of(file, *text);
}

}  // namespace

std::optional<CgroupLimit> v2LimitOf(std::string_view file, std::string_view text) {
  for (const auto& f : kV2Files) {
    if (f.name != file) continue;
    if (!sets(f.shape, text)) return std::nullopt;
    return CgroupLimit{std::string(file), shown(text)};
  }
  return std::nullopt;
}

std::optional<CgroupLimit> v1CpuLimitOf(std::string_view text) {
  const auto quota = parseCgroupInteger(text);
  // Only a parsed -1 means no quota; "50000\n" gives the value "50000", and unparsable text is
  // returned as a limit as well.
  if (quota && *quota == -1) return std::nullopt;
  return CgroupLimit{std::string(kV1Quota), shown(text)};
}

std::optional<CgroupLimit> limitSetIn(const std::string& dir, bool unified) {
  if (!unified) {
    return readLimit(dir, kV1Quota,
                     [](std::string_view, std::string_view text) { return v1CpuLimitOf(text); });
  }
  for (const auto& f : kV2Files) {
    if (auto limit = readLimit(dir, f.name, v2LimitOf)) return limit;
  }
  return std::nullopt;
}

std::optional<std::string> parentCgroupPath(std::string_view path) {
  if (path.size() <= 1) return std::nullopt;
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // For "/a" the substring before the slash would be empty, so the root is named explicitly; the
  // next call then returns nothing and ends a walk upwards.
  if (slash == 0) return std::string("/");
  return std::string(path.substr(0, slash));
}

}  // namespace ww::lnx
