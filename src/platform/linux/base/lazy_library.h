// A system library that only some commands need, opened on the first call
// into it rather than when the program starts: `--power` maps no D-Bus, X11,
// PipeWire or SQLite code. The lazy_*.cpp files define, under the libraries'
// own names, the functions the program calls; each looks its real function
// up once and forwards to it.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace ww::lnx {

class LazyLibrary {
 public:
  // soname: the file the dynamic loader looks for ("libsystemd.so.0");
  // purpose: what goes missing without it, for the one notice printed when
  // it cannot be opened.
  LazyLibrary(const char* soname, const char* purpose) : soname_(soname), purpose_(purpose) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;
  ~LazyLibrary();

  // The address of `symbol`, or nullptr when the library or the symbol is
  // missing (the first failure prints one notice on stderr).
  void* find(const char* symbol);

  template <typename Fn>
  Fn function(const char* symbol) {
    return reinterpret_cast<Fn>(find(symbol));
  }

  const char* soname() const { return soname_; }
  // Why the library could not be opened; nullopt while it is open or untried.
  std::optional<std::string> failure();

 private:
  void* handle();

  const char* soname_;
  const char* purpose_;
  std::once_flag opened_;
  void* handle_ = nullptr;
  std::optional<std::string> failure_;
};

// The libraries the program loads on demand, each opened at most once.
LazyLibrary& libsystemd();
LazyLibrary& libxcb();
LazyLibrary& libxcbEwmh();
LazyLibrary& libxcbRes();
LazyLibrary& libpipewire();
LazyLibrary& libsqlite();

}  // namespace ww::lnx

// Defines `name` with the library's own signature: the first call looks the
// real function up, and every call forwards to it; without the library the
// call returns `fallback`, the value the function gives for a failure.
#define WW_LAZY_CALL(lib, ret, name, params, args, fallback)                          \
  extern "C" ret name params {                                                        \
    static const auto real = ::ww::lnx::lib().function<decltype(&::name)>(#name);    \
    if (real == nullptr) return fallback;                                             \
    return real args;                                                                 \
  }

#define WW_LAZY_VOID(lib, name, params, args)                                         \
  extern "C" void name params {                                                       \
    static const auto real = ::ww::lnx::lib().function<decltype(&::name)>(#name);    \
    if (real != nullptr) real args;                                                   \
  }
