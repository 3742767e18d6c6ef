#include "host/tray_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "app/warden.h"

// Set by the build: the module's file name, and the directory it is
// installed in relative to the directory of the installed executable.
#ifndef WW_TRAY_MODULE_FILE
#error "WW_TRAY_MODULE_FILE must name the tray module's file"
#endif
#ifndef WW_TRAY_MODULE_FROM_BINDIR
#error "WW_TRAY_MODULE_FROM_BINDIR must give the module's directory relative to the executable's"
#endif

namespace ww::host {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> runningExecutable(std::string& why) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    why = "cannot find the running executable: " + ec.message();
    return std::nullopt;
  }
  return exe;
}

std::string lastDlError() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

void TrayModule::Close::operator()(void* handle) const { ::dlclose(handle); }

std::string trayModuleFileName() { return WW_TRAY_MODULE_FILE; }

std::vector<fs::path> trayModuleCandidates(const fs::path& exe) {
  const fs::path dir = exe.parent_path();
  const fs::path installed = fs::path(WW_TRAY_MODULE_FROM_BINDIR);
  return {dir / trayModuleFileName(), (dir / installed / trayModuleFileName()).lexically_normal()};
}

std::optional<std::string> trayModuleMismatch(const TrayModuleEntry* entry, size_t wardenSize) {
  if (entry == nullptr) return "it has no entry table";
  if (entry->abi != kTrayModuleAbi || entry->size != sizeof(TrayModuleEntry)) {
    return "its interface " + std::to_string(entry->abi) + " is not this program's " +
           std::to_string(kTrayModuleAbi);
  }
  const std::string_view ours = trayModuleBuild();
  if (entry->build == nullptr || ours != entry->build) {
    return "it was built for " + std::string(entry->build != nullptr ? entry->build : "another build") +
           ", this program is " + std::string(ours);
  }
  if (entry->wardenSize != wardenSize) return "it was built from other sources than this program";
  if (entry->waylandPlugin == nullptr || entry->run == nullptr ||
      entry->plotHistory == nullptr) return "its entry table is incomplete";
  return std::nullopt;
}

std::optional<TrayModule> TrayModule::open(const fs::path& file, std::string& why) {
  // Kept mapped until the process ends even once closed: the toolkit
  // leaves exit handlers and threads behind that must not outlive its code.
  std::unique_ptr<void, Close> handle(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
  if (!handle) {
    why = lastDlError();
    return std::nullopt;
  }
  (void)::dlerror();
  void* symbol = ::dlsym(handle.get(), kTrayModuleSymbol);
  if (symbol == nullptr) {
    why = file.string() + " has no " + kTrayModuleSymbol;
    return std::nullopt;
  }
  const auto entryOf = reinterpret_cast<const TrayModuleEntry* (*)()>(symbol);
  const TrayModuleEntry* entry = entryOf();
  if (auto mismatch = trayModuleMismatch(entry, sizeof(Warden))) {
    why = file.string() + " does not fit this program: " + *mismatch;
    return std::nullopt;
  }
  return TrayModule(std::move(handle), entry);
}

std::optional<TrayModule> TrayModule::load(std::string& why) {
  const std::optional<fs::path> exe = runningExecutable(why);
  if (!exe) return std::nullopt;
  const std::vector<fs::path> candidates = trayModuleCandidates(*exe);
  for (const fs::path& file : candidates) {
    // The first one present is the one: a broken module in the build tree
    // is not quietly replaced by an installed one of another build.
    if (::access(file.c_str(), F_OK) == 0) return open(file, why);
  }
  why = "found neither " + candidates.front().string() + " nor " + candidates.back().string();
  return std::nullopt;
}

}  // namespace ww::host
