// Whether a process sits in a group or scope that the band's CPU budget
// makes: a cgroupfs group "band-…" in our directory (BudgetEnvironment's
// cgroupTop, wherever in the hierarchy that directory is), or a systemd
// scope "wattwarden-band-….scope". A process found there that no journal
// lists is an earlier run's leftover and comes out of the band.
#pragma once

#include <string_view>

namespace ww::lnx {

// `procCgroupText`: the text of /proc/PID/cgroup; `cgroupTop`: our directory
// below the hierarchy's root ("/wattwarden").
bool namesBandGroup(std::string_view procCgroupText, std::string_view cgroupTop);

}  // namespace ww::lnx
