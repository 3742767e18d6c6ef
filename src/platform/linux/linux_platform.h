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

// The texts that name Linux in the reports and the menu.
PlatformTexts linuxTexts();

}  // namespace ww::lnx
