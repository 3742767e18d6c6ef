// A small process that outlives an abrupt end of the application and then
// takes the user's processes out of the background band. A toolkit may end
// the process with _exit() when its display connection breaks (Qt does on
// Wayland when the compositor goes away), which no exit handler survives;
// the guard notices the end of the application through a pipe that closes
// with it and runs this program's "--restore-all". A normal end disarms it.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/linux/base/unique_fd.h"

namespace ww::host {

class ExitGuard {
 public:
  // Forks the guard; call it before any other thread starts. `restoreArgv0`
  // is the program to run (normally /proc/self/exe). Nothing when the guard
  // cannot be started, which is not an error of the application.
  static std::optional<ExitGuard> start(const std::string& program);

  ExitGuard(ExitGuard&&) noexcept = default;
  ExitGuard& operator=(ExitGuard&&) noexcept = default;
  // Disarms the guard: the application ended the normal way.
  ~ExitGuard();

  pid_t pid() const { return pid_; }

 private:
  ExitGuard(lnx::UniqueFd writeEnd, pid_t pid) : writeEnd_(std::move(writeEnd)), pid_(pid) {}

  lnx::UniqueFd writeEnd_;
  pid_t pid_ = -1;
};

}  // namespace ww::host
