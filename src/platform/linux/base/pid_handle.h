// A hold on one process that a later process with the same pid cannot
// take over: a pidfd (pidfd_open(2)). While the process it was opened on has
// not been reaped, the pid is that process's and nobody else's, so a pid
// read, checked and acted on while stillThere() holds before and after
// named that process throughout. Where the kernel has no pidfds the handle
// is empty and callers compare start times instead.
#pragma once

#include <cstdint>

#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {

class PidHandle {
 public:
  // Opens a handle on `pid`; error() is ESRCH when no such process exists,
  // ENOSYS (and the handle empty) where the kernel has no pidfds.
  explicit PidHandle(int32_t pid);

  bool valid() const { return static_cast<bool>(fd_); }
  int error() const { return error_; }
  // Whether the process has not been reaped yet (a zombie still holds its
  // pid). Only for a valid handle.
  bool stillThere() const;

 private:
  UniqueFd fd_;
  int error_ = 0;
};

}  // namespace ww::lnx
