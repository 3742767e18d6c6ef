// Loads the tray module: the shared object with the GUI toolkit in it, which
// only the application with a tray icon needs. It is looked for beside the
// running executable (a build tree), then where an installation puts it
// relative to the executable, so a moved prefix still finds its own. No
// outside input names the file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/tray_module_abi.h"

namespace ww::host {

class TrayModule {
 public:
  // The module for the running executable; nothing with the reason (one
  // line) when it is absent or cannot be used.
  static std::optional<TrayModule> load(std::string& why);
  // The module in `file`; nothing with the reason when it cannot be used.
  static std::optional<TrayModule> open(const std::filesystem::path& file, std::string& why);

  const TrayModuleEntry& entry() const { return *entry_; }

 private:
  struct Close {
    void operator()(void* handle) const;
  };
  TrayModule(std::unique_ptr<void, Close> handle, const TrayModuleEntry* entry)
      : handle_(std::move(handle)), entry_(entry) {}

  std::unique_ptr<void, Close> handle_;
  const TrayModuleEntry* entry_;
};

// The module's file name.
std::string trayModuleFileName();

// Where the module is looked for, first to last, for the executable at `exe`:
// beside it, then in the installed library directory relative to it.
std::vector<std::filesystem::path> trayModuleCandidates(const std::filesystem::path& exe);

// Why an entry table does not fit this program, or nothing when it does.
// `wardenSize` is the controller's size as this program knows it.
std::optional<std::string> trayModuleMismatch(const TrayModuleEntry* entry, size_t wardenSize);

}  // namespace ww::host
