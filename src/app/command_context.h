// What a command-line command works with.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "history/history_point.h"
#include "startup/globals.h"
#include "platform/platform.h"

namespace ww {

// The power history's chart to draw into a file.
struct ChartFile {
  const std::vector<HistoryPoint>& points;  // oldest first
  int64_t from = 0;                         // the span shown, UTC seconds
  int64_t to = 0;
  std::string file;                         // .png or .svg
  bool dark = false;
};

struct CommandContext {
  Platform& platform;
  const Globals& globals;
  const std::vector<std::string>& args;  // the whole argument list, program path first
  std::ostream& out;
  std::ostream& err;
  // The application itself, run when no command is given; absent in a
  // build without an application host.
  std::function<int()> application = {};
  // Draws the chart (--history --plot) with the tray module: nothing when
  // the file was written, else why not. Absent in a build without the module.
  std::function<std::optional<std::string>(const ChartFile&)> plotHistory = {};
  // "--json" was given: --power, --dump and --live print JSON instead of
  // their text.
  bool json = false;
};

}  // namespace ww
