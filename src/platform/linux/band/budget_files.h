// The small file operations the CPU budget needs: reading and writing
// cgroup files, and telling one process from a later one with its pid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/band/band_journal.h"
#include "platform/linux/band/cgroup_parse.h"
#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {

// Writes `text` to an existing file in one write (as cgroup files want it).
// 0 or the error number.
int writeSmallFile(const std::string& path, std::string_view text);

// The process's start stamp and parent from <procRoot>/PID/stat.
std::optional<ProcessStamp> stampOf(const std::string& procRoot, int32_t pid);
std::optional<int32_t> parentOf(const std::string& procRoot, int32_t pid);
// Whether `stamp` still names a live process (a zombie counts as gone).
bool isAlive(const std::string& procRoot, const ProcessStamp& stamp);

// The process's cgroup memberships from <procRoot>/PID/cgroup.
std::optional<std::vector<CgroupMembership>> membershipsOf(const std::string& procRoot,
                                                            int32_t pid);

// The pids in a cgroup directory's cgroup.procs.
std::optional<std::vector<int32_t>> procsIn(const std::string& dir);

}  // namespace ww::lnx
