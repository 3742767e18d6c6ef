#include "platform/linux/energy/busy_cpu_time.h"

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include "platform/linux/base/proc_parse.h"

namespace ww::lnx {

BusyCpuTime::BusyCpuTime(const std::string& procRoot) {
  const UniqueFd proc(::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc) statFd_ = UniqueFd(::openat(proc.get(), "stat", O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

std::optional<uint64_t> BusyCpuTime::ticks() const {
  if (!statFd_) return std::nullopt;
  // Read again from the start, the kernel writes the counters afresh: held
  // open, the read costs no path walk.
  char text[512];  // the first line is at most eleven numbers
  ssize_t n;
  do {
    n = ::pread(statFd_.get(), text, sizeof text, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  return parseBusyTicks(std::string_view(text, static_cast<size_t>(n)));
}

double BusyCpuTime::ticksPerSecond() {
  static const double hz = [] {
    const long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? static_cast<double>(v) : 100.0;
  }();
  return hz;
}

std::optional<double> BusyCpuTime::seconds() const {
  const auto t = ticks();
  if (!t) return std::nullopt;
  return static_cast<double>(*t) / ticksPerSecond();
}

}  // namespace ww::lnx
