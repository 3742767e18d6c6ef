#include "backends/make_platform.h"

#include <cstdlib>
#include <string_view>

#include "platform/linux/linux_platform.h"
#include "platform/sim/sim_platform.h"

namespace ww {

std::unique_ptr<Platform> makePlatform(std::string& error) {
  const char* env = std::getenv("WATTWARDEN_PLATFORM");
  const std::string_view choice = env == nullptr ? "" : env;
  if (choice.empty() || choice == "linux") return lnx::makeLinuxPlatform();
  if (choice == "sim") return std::make_unique<sim::SimPlatform>(sim::defaultMachine());
  error = "unknown WATTWARDEN_PLATFORM \"" + std::string(choice) + "\" (use \"linux\" or \"sim\")";
  return nullptr;
}

}  // namespace ww
