// Parsers of the control-group text the kernel and systemd write: a
// process's memberships, the cgroup mounts, the cpu controller's files, unit
// names. They take views of the caller's text and accept any bytes without
// crashing; what they cannot read with certainty they refuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ww::lnx {

// One line of /proc/PID/cgroup: "hierarchy-id:controller,list:/path".
// cgroup v2's line has id 0 and no controllers; a named v1 hierarchy lists
// "name=systemd" as its controller.
struct CgroupMembership {
  uint32_t hierarchy = 0;
  std::vector<std::string> controllers;
  std::string path;  // absolute within its hierarchy, as the kernel wrote it
};

// Every line; nothing when a line is malformed (no two colons, an id that is
// not a number, a path that does not start with '/', controllers on id 0 or
// none on another, an empty name in the list, a NUL). A missing final line
// end is accepted; an empty text is an empty list.
std::optional<std::vector<CgroupMembership>> parseProcCgroup(std::string_view text);

// The path in the v1 hierarchy whose controllers include `controller`.
std::optional<std::string> v1PathOf(const std::vector<CgroupMembership>& lines,
                                    std::string_view controller);
// The path in the unified (v2) hierarchy: the line "0::/path".
std::optional<std::string> unifiedPathOf(const std::vector<CgroupMembership>& lines);

// One cgroup file system from /proc/self/mountinfo.
struct CgroupMount {
  std::string mountPoint;                // with the \\040-style escapes decoded
  std::string root;                      // the hierarchy path mounted there ("/" mostly)
  bool unified = false;                  // cgroup2
  std::vector<std::string> controllers;  // v1: from the super options ("cpu", "cpuacct", ...)
};
// The cgroup and cgroup2 mounts, in mountinfo order; lines it cannot read
// are skipped.
std::vector<CgroupMount> parseCgroupMounts(std::string_view mountinfo);

// cgroup v2's cpu.max: "max 100000" (no limit) or "25000 100000".
struct CpuMax {
  std::optional<uint64_t> quotaUsec;  // nothing: "max"
  uint64_t periodUsec = 0;
};
std::optional<CpuMax> parseCpuMax(std::string_view text);

// A file holding one signed decimal integer and an optional line end, as
// cpu.cfs_quota_us ("-1\n") or cpu.idle ("0\n").
std::optional<int64_t> parseCgroupInteger(std::string_view text);

// Whether a cgroup.controllers or cgroup.subtree_control text names the
// controller (space-separated names).
bool listsController(std::string_view text, std::string_view controller);

// cgroup.procs / tasks: one pid per line. Nothing when any line is not a pid.
std::optional<std::vector<int32_t>> parseCgroupProcs(std::string_view text);

// An absolute cgroup path that is safe to append to a mount point: starts
// with '/', no empty, "." or ".." components, no NUL or line end, at most
// 4096 bytes. "/" itself is safe.
bool isSafeCgroupPath(std::string_view path);

// A systemd unit name as systemd accepts it: "prefix[@instance].type", at
// most 255 bytes, of the characters [A-Za-z0-9:_.\\-] (and '@': the first
// ends a non-empty prefix, the instance may hold more, and a template such
// as "getty@.service" has none); type one of the unit types. Used to check
// names read from a journal or a cgroup path.
bool isValidUnitName(std::string_view name);

// The unit whose cgroup a v2 path ends in: its last component when that is
// a ".scope" or ".service" unit name; nothing otherwise (a slice, the root,
// a sub-cgroup of a service).
std::optional<std::string> unitOfCgroupPath(std::string_view path);
// The slice directly above that unit ("app.slice"); nothing when the
// component above is not a slice.
std::optional<std::string> sliceOfCgroupPath(std::string_view path);

// An application unit by the desktop convention: "app-…" ending in ".scope"
// or ".service".
bool isApplicationUnit(std::string_view unit);

// The major version of systemd's Version property ("252.36-1~deb12u1" → 252,
// "v247" → 247); nothing without a leading number.
std::optional<int> parseSystemdMajor(std::string_view version);

}  // namespace ww::lnx
