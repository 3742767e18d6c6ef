#include "platform/linux/base/pid_handle.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace ww::lnx {
namespace {

// Kernel 5.3 and 5.1; the numbers are the same on every architecture of
// the unified table.
#ifndef SYS_pidfd_open
constexpr long kSysPidfdOpen = 434;
#else
constexpr long kSysPidfdOpen = SYS_pidfd_open;
#endif
#ifndef SYS_pidfd_send_signal
constexpr long kSysPidfdSendSignal = 424;
#else
constexpr long kSysPidfdSendSignal = SYS_pidfd_send_signal;
#endif
constexpr unsigned kPidfdCloexec = 0;  // pidfds are close-on-exec always

}  // namespace

PidHandle::PidHandle(int32_t pid) {
  const long fd = ::syscall(kSysPidfdOpen, pid, kPidfdCloexec);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  fd_ = UniqueFd(static_cast<int>(fd));
}

bool PidHandle::stillThere() const {
  // Signal 0 checks only: ESRCH once the process is reaped; EPERM (another
  // user's process) says it is there.
  if (::syscall(kSysPidfdSendSignal, fd_.get(), 0, nullptr, 0U) == 0) return true;
  return errno != ESRCH;
}

}  // namespace ww::lnx
