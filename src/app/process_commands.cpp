#include "app/commands.h"

namespace ww {

int runPidCommand(CommandContext&, int32_t, bool) { return 1; }
int runRestoreAll(CommandContext&) { return 0; }
int runDump(CommandContext&) { return 0; }

}  // namespace ww
