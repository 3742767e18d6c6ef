// What passes between the program and its tray module, the shared object
// that holds everything needing the GUI toolkit and is loaded only when the
// application shows a tray icon. Both are built together by one compiler,
// so C++ objects cross by reference; the module takes the program's own
// code (the controller, the menu model) from the executable.
//
// The module exports one C function returning its entry table. The table
// starts with a stamp the program checks before it touches anything else:
// a module of another build is refused, never called.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "history/history_point.h"

namespace ww {
class Platform;
class Warden;
}  // namespace ww

namespace ww::host {

// Raised whenever anything below changes.
inline constexpr uint32_t kTrayModuleAbi = 3;

// The module's one exported symbol.
inline constexpr char kTrayModuleSymbol[] = "wattwarden_tray_module";

// The application to run with a tray icon, its controller already made.
struct TrayRun {
  Platform& platform;
  Warden& warden;
  const std::vector<std::string>& args;
  int& argc;
  char** argv;
  std::ostream& err;  // notices
  std::string error;  // why the run could not start, when it returns nothing
};

// The power history's chart drawn into a file, without a display.
struct HistoryPlot {
  const std::vector<HistoryPoint>& points;  // oldest first
  int64_t from = 0;                         // the span shown, UTC seconds
  int64_t to = 0;
  std::string file;                         // .png or .svg
  bool dark = false;                        // the dark palette, else the light one
  int width = 1200;
  int height = 600;
  std::string error;                        // why nothing was written
};

struct TrayModuleEntry {
  // Read first: the rest is only trusted when both match this program's.
  uint32_t abi = kTrayModuleAbi;
  uint32_t size = sizeof(TrayModuleEntry);
  // The build both sides must share: see trayModuleBuild().
  const char* build = nullptr;
  size_t wardenSize = 0;  // sizeof(Warden) as the module was compiled
  // Whether the toolkit can run on Wayland: its platform plugin is installed.
  bool (*waylandPlugin)() = nullptr;
  // Runs the tray application until a quit, a termination signal or the
  // session ends it: the exit status, or nothing with run.error.
  std::optional<int> (*run)(TrayRun& run) = nullptr;
  // Draws plot.points into plot.file; false with plot.error when it could not.
  bool (*plotHistory)(HistoryPlot& plot) = nullptr;
};

// The program's version and the compiler that built it.
inline constexpr const char* trayModuleBuild() { return "wattwarden " WW_VERSION "; " __VERSION__; }

}  // namespace ww::host

// Defined by the module.
extern "C" const ww::host::TrayModuleEntry* wattwarden_tray_module();
