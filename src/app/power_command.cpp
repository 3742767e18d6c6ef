#include "app/commands.h"

namespace ww {

int runPowerReport(CommandContext& ctx) {
  ctx.out << "battery unavailable\n";
  return 0;
}

}  // namespace ww
