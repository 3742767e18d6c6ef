// The platform this run works on, chosen among the backends.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace ww {

// The simulated machine when WATTWARDEN_PLATFORM=sim, otherwise the real one.
// Nothing (and a message in `error`) for an unknown platform name.
std::unique_ptr<Platform> makePlatform(std::string& error);

}  // namespace ww
