// The tray module's one way in.
#include "app/warden.h"
#include "host/qt/history_plot.h"
#include "host/qt/run_application.h"
#include "host/tray_module_abi.h"

extern "C" const ww::host::TrayModuleEntry* wattwarden_tray_module() {
  static const ww::host::TrayModuleEntry entry{
      .abi = ww::host::kTrayModuleAbi,
      .size = sizeof(ww::host::TrayModuleEntry),
      .build = ww::host::trayModuleBuild(),
      .wardenSize = sizeof(ww::Warden),
      .waylandPlugin = &ww::qt::waylandPluginInstalled,
      .run = &ww::qt::runTray,
      .plotHistory = &ww::qt::plotHistory,
  };
  return &entry;
}
