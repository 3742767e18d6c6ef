#include "platform/linux/linux_process_source.h"

#include <cerrno>
#include <unistd.h>

namespace ww::lnx {

LinuxProcessSource::LinuxProcessSource(std::string procRoot) : procRoot_(std::move(procRoot)) {}
LinuxProcessSource::~LinuxProcessSource() = default;

std::optional<std::vector<int32_t>> LinuxProcessSource::listPids() { return std::vector<int32_t>{}; }
std::optional<ShortInfo> LinuxProcessSource::shortInfo(int32_t) { return std::nullopt; }
SysResult LinuxProcessSource::setBackgroundState(int32_t, int32_t, int32_t) { return {ENOSYS}; }
std::optional<EnergyReading> LinuxProcessSource::energy(int32_t) { return std::nullopt; }
std::optional<std::string> LinuxProcessSource::executablePath(int32_t) { return std::nullopt; }
uint32_t LinuxProcessSource::realUid() const { return static_cast<uint32_t>(getuid()); }
int32_t LinuxProcessSource::ownPid() const { return static_cast<int32_t>(getpid()); }

}  // namespace ww::lnx
