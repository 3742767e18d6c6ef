#include "app/commands.h"

namespace ww {

int runMenuDump(CommandContext& ctx) {
  ctx.err << "wattwarden: this command is not available in this build\n";
  return 2;
}

}  // namespace ww
