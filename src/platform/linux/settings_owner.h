// Whether the settings file may be written by this process. A root run that
// kept a user's HOME or XDG_CONFIG_HOME (`sudo -E`, `su` without `-`) would
// otherwise leave a root-owned directory or file in that user's
// configuration, which the user's own runs can then no longer save into.
#pragma once

#include <optional>
#include <string>

namespace ww::lnx {

// Nothing when the directory that would hold `file` (or, while it is
// missing, its nearest existing ancestor, where the missing ones would be
// made) belongs to the effective user and can be written; otherwise why not,
// naming the directory: "/home/ann/.config/x belongs to uid 1000, not to
// uid 0", "… cannot be written (Read-only file system)".
std::optional<std::string> settingsWriteProblem(const std::string& file);

}  // namespace ww::lnx
