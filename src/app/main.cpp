#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "startup/globals.h"
#include "host/history_plot.h"
#include "host/run_application.h"
#include "backends/make_platform.h"
#include "platform/linux/procs/instance_ending.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // For the package's removal only, so not in --help: ends every running
  // instance through pidfds, before anything of the machine is opened.
  if (argc >= 2 && std::string_view(argv[1]) == "--end-instances") {
    return ww::lnx::runEndInstances(argc, argv);
  }
  std::string error;
  auto platform = ww::makePlatform(error);
  if (!platform) {
    std::cerr << "wattwarden: " << error << "\n";
    return 2;
  }
  const ww::Globals globals = ww::startUp(*platform);
  const std::vector<std::string> args(argv, argv + argc);
  ww::CommandContext ctx{*platform, globals, args, std::cout, std::cerr};
  ctx.application = [&] {
    return ww::host::runApplication(*platform, globals, args, argc, argv, std::cerr);
  };
  ctx.plotHistory = [](const ww::ChartFile& chart) { return ww::host::plotHistoryFile(chart); };
  const int status = ww::dispatch(ctx);
  std::cout.flush();
  return status;
}
