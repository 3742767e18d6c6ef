// Where an application is installed: the directory holding its executable,
// unless that directory is one many programs share (then it has none), and
// whether a path lies inside a running application's directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workspace.h"

namespace ww::lnx {

// Whether a directory (absolute, no trailing slash) holds many unrelated
// programs: a bin, sbin, games or libexec directory anywhere, "/", the
// library directories (/lib, /lib64, /usr/lib, /usr/lib64, /usr/local/lib)
// and the multiarch library directories under /usr/lib and /lib.
bool isSharedProgramDir(std::string_view dir);

// The application directory for an executable path as the kernel reports it
// (a trailing " (deleted)" is ignored): the directory holding it, or nothing
// when that is a shared directory or the path is not absolute.
std::optional<std::string> appDirForExecutable(std::string_view exePath);

// The application directory of a process, read through <procDirFd>/PID/exe;
// nothing when the link cannot be read.
std::optional<std::string> appDirOfProcess(int procDirFd, int32_t pid);

// Whether `path` lies strictly inside one of the running applications'
// directories (by isWithinDirectory's rule).
bool insideAppDir(std::string_view path, const std::vector<RunningApp>& running);

}  // namespace ww::lnx
