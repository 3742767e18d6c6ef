/*
 * Opens shared libraries at run time and hands out the addresses of their symbols. A lookup
 * through find goes to handle, which tries to open the library on the first request and keeps the
 * outcome, good or bad, for later ones. Each accessor at the end holds one function-local static,
 * so its callers share a single handle and failure text.
 */
#include "platform/linux/base/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace ww::lnx {

LazyLibrary::~LazyLibrary() {
  // Left open on purpose: the library's own threads and atexit handlers may
  // still run after static destruction begins.
}

void* LazyLibrary::handle() {
  std::call_once(opened_, [this] {
    // Clears an error left by an earlier dl call, so the text read below belongs to this dlopen.
    dlerror();
    handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = dlerror();
      failure_ = why != nullptr ? why : soname_;
      std::fprintf(stderr, "wattwarden: %s could not be loaded (%s); %s is not available\n",
                   soname_, failure_->c_str(), purpose_);
    }
  });
  return handle_;
}

void* LazyLibrary::find(const char* symbol) {
  void* h = handle();
  if (h == nullptr) return nullptr;
  void* address = dlsym(h, symbol);
  if (address == nullptr) {
    std::fprintf(stderr, "wattwarden: %s has no %s; %s is not available\n", soname_, symbol,
                 purpose_);
  }
  return address;
}

std::optional<std::string> LazyLibrary::failure() {
  // Forces the one open attempt first; without it an untried library would look the same as a
  // working one.
  handle();
  return failure_;
}

LazyLibrary& libsystemd() {
  static LazyLibrary lib("libsystemd.so.0", "the desktop bus (systemd, logind, KWin, GNOME)");
  return lib;
}
LazyLibrary& libxcb() {
  static LazyLibrary lib("libxcb.so.1", "the X11 window list");
  return lib;
}
LazyLibrary& libxcbEwmh() {
  static LazyLibrary lib("libxcb-ewmh.so.2", "the X11 window list");
  return lib;
}
LazyLibrary& libxcbRes() {
  static LazyLibrary lib("libxcb-res.so.0", "the X11 windows' processes");
  return lib;
}
LazyLibrary& libpipewire() {
  static LazyLibrary lib("libpipewire-0.3.so.0", "the session's audio streams");
  return lib;
}
LazyLibrary& libsqlite() {
  static LazyLibrary lib("libsqlite3.so.0", "the power history");
  return lib;
}

}  // namespace ww::lnx
