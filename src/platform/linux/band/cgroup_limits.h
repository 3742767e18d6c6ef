// The limits a cgroup sets on its members that a band group of ours would
// not carry. Moving a process into our group takes it out of its own group
// and of every ancestor below the hierarchy's root, so any such limit there
// would be lifted; the band leaves such a process where it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ww::lnx {

// One limit a group's file sets: the file's name and its value as written
// ("pids.max", "64").
struct CgroupLimit {
  std::string file;
  std::string value;
};

// The limit a cgroup v2 file's text sets, by the file's name: memory.max,
// memory.high, memory.swap.max and pids.max when not "max"; io.max,
// cpuset.cpus and cpuset.mems when not empty; cpu.max with a quota. Nothing
// for other files and for the text of no limit; text that is not the
// kernel's counts as a limit (it cannot be shown to be none).
std::optional<CgroupLimit> v2LimitOf(std::string_view file, std::string_view text);
// cgroup v1's cpu hierarchy: cpu.cfs_quota_us other than -1.
std::optional<CgroupLimit> v1CpuLimitOf(std::string_view text);

// The first limit the group directory `dir` sets, reading its files; a file
// that is there but cannot be read counts as a limit.
std::optional<CgroupLimit> limitSetIn(const std::string& dir, bool unified);

// The path above a cgroup path ("/a/b" → "/a", "/a" → "/"); nothing for "/".
std::optional<std::string> parentCgroupPath(std::string_view path);

}  // namespace ww::lnx
