// The real Linux machine.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace ww::lnx {

struct LinuxRoots {
  std::string proc = "/proc";
  std::string sys = "/sys";
};

std::unique_ptr<Platform> makeLinuxPlatform(const LinuxRoots& roots = {});

}  // namespace ww::lnx
