// The user's processes from /proc, and the background band through the
// kernel's reversible scheduling and I/O controls.
#pragma once

#include <string>

#include "platform/process_source.h"

namespace ww::lnx {

class LinuxProcessSource : public ProcessSource {
 public:
  explicit LinuxProcessSource(std::string procRoot = "/proc");
  ~LinuxProcessSource() override;

  std::optional<std::vector<int32_t>> listPids() override;
  std::optional<ShortInfo> shortInfo(int32_t pid) override;
  SysResult setBackgroundState(int32_t which, int32_t pid, int32_t value) override;
  std::optional<EnergyReading> energy(int32_t pid) override;
  std::optional<std::string> executablePath(int32_t pid) override;
  uint32_t realUid() const override;
  int32_t ownPid() const override;

 private:
  std::string procRoot_;
};

}  // namespace ww::lnx
