// The user's private runtime directory: where the band's journal (and its
// lock) and the KWin script live. Every file there is trusted when read back,
// so the directory must be one nobody else could have made or can write: a
// real directory (not a link), owned by the effective user, closed to group
// and other writers.
//
// The journal's directory is `$XDG_RUNTIME_DIR/wattwarden` when
// XDG_RUNTIME_DIR is an absolute path to such a directory, else
// `/run/user/UID/wattwarden` when that one is, else `/tmp/wattwarden-UID`
// (created 0700 when missing). When the one chosen is not ours, nothing is
// used, and the problem says why in one phrase.
#pragma once

#include <optional>
#include <string>

namespace ww::lnx {

// Nothing when `path` is a private directory of the effective user (as
// above); otherwise why not, naming the path: "/tmp/wattwarden-0 belongs to
// uid 1001, not to uid 0", "… can be written by others (mode 0777)", "… is a
// symbolic link", "… is not a directory", "… is missing".
std::optional<std::string> privateDirectoryProblem(const std::string& path);

struct RuntimeDirectory {
  std::optional<std::string> path;     // the directory, when one can be used
  std::optional<std::string> problem;  // why none can, when none can
};

// The journal's directory for the effective user (see above).
RuntimeDirectory privateRuntimeDirectory();

// $XDG_RUNTIME_DIR itself, for files another program of the same user must
// read (the KWin script): the directory when it is private, else why not.
RuntimeDirectory sessionRuntimeDirectory();

// Writes "wattwarden: <problem>; <consequence>" to standard error, once per
// process for each distinct line, so that a check repeated every tick or
// every reconnection says it once.
void reportDirectoryProblemOnce(const std::string& problem, const std::string& consequence);

}  // namespace ww::lnx
