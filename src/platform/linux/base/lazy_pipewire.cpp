// libpipewire, opened when the first media watcher starts.
#include <cerrno>
#include <cstdarg>

#include "platform/linux/base/lazy_library.h"

#pragma GCC visibility push(hidden)
#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>

// Without the library the void calls do nothing, so pw_init leaves argc and argv as they were.
// Calls that return a pointer then give nullptr, and those that return int give -ELIBACC, a
// negative errno like PipeWire's own failures, so one check covers both cases.
WW_LAZY_VOID(libpipewire, pw_init, (int* argc, char** argv[]), (argc, argv))
WW_LAZY_CALL(libpipewire, struct pw_core *, pw_context_connect, (struct pw_context *context, struct pw_properties *properties, size_t user_data_size), (context, properties, user_data_size), nullptr)
WW_LAZY_VOID(libpipewire, pw_context_destroy, (struct pw_context *context), (context))
WW_LAZY_CALL(libpipewire, struct pw_impl_module *, pw_context_load_module, (struct pw_context *context, const char *name, const char *args, struct pw_properties *properties), (context, name, args, properties), nullptr)
WW_LAZY_CALL(libpipewire, struct pw_context *, pw_context_new, (struct pw_loop *main_loop, struct pw_properties *props, size_t user_data_size), (main_loop, props, user_data_size), nullptr)
WW_LAZY_CALL(libpipewire, int, pw_core_disconnect, (struct pw_core *core), (core), -ELIBACC)
WW_LAZY_VOID(libpipewire, pw_log_set_level, (enum spa_log_level level), (level))
WW_LAZY_VOID(libpipewire, pw_proxy_destroy, (struct pw_proxy *proxy), (proxy))
WW_LAZY_VOID(libpipewire, pw_thread_loop_destroy, (struct pw_thread_loop *loop), (loop))
WW_LAZY_CALL(libpipewire, struct pw_loop *, pw_thread_loop_get_loop, (struct pw_thread_loop *loop), (loop), nullptr)
WW_LAZY_CALL(libpipewire, int, pw_thread_loop_get_time, (struct pw_thread_loop *loop, struct timespec *abstime, int64_t timeout), (loop, abstime, timeout), -ELIBACC)
WW_LAZY_VOID(libpipewire, pw_thread_loop_lock, (struct pw_thread_loop *loop), (loop))
WW_LAZY_CALL(libpipewire, struct pw_thread_loop *, pw_thread_loop_new, (const char *name, const struct spa_dict *props), (name, props), nullptr)
WW_LAZY_VOID(libpipewire, pw_thread_loop_signal, (struct pw_thread_loop *loop, bool wait_for_accept), (loop, wait_for_accept))
WW_LAZY_CALL(libpipewire, int, pw_thread_loop_start, (struct pw_thread_loop *loop), (loop), -ELIBACC)
WW_LAZY_VOID(libpipewire, pw_thread_loop_stop, (struct pw_thread_loop *loop), (loop))
WW_LAZY_CALL(libpipewire, int, pw_thread_loop_timed_wait_full, (struct pw_thread_loop *loop, struct timespec *abstime), (loop, abstime), -ELIBACC)
WW_LAZY_VOID(libpipewire, pw_thread_loop_unlock, (struct pw_thread_loop *loop), (loop))

// Key and value pairs up to a null key, set one by one on an empty set.
extern "C" struct pw_properties* pw_properties_new(const char* key, ...) {
  // A "..." list cannot be handed on to another variadic function, so the pairs are replayed
  // through pw_properties_set, which takes one key and one value.
  static const auto make =
      ww::lnx::libpipewire().function<decltype(&::pw_properties_new)>("pw_properties_new");
  static const auto set =
      ww::lnx::libpipewire().function<decltype(&::pw_properties_set)>("pw_properties_set");
  // Both functions are needed: with make alone the set would come back without the caller's pairs.
  if (make == nullptr || set == nullptr) return nullptr;
  // The null key ends the library's own list at once, which gives an empty set to fill.
  pw_properties* props = make(nullptr, nullptr);
  if (props == nullptr) return nullptr;
  va_list ap;
  va_start(ap, key);
  // Keys and values alternate. For ("a", "1", "b", "2", nullptr) k starts as "a" and the body
  // takes "1"; the step then takes "b" and the body "2"; the next step takes the null key and the
  // loop ends. A list without that closing null pointer would be read past its end.
  for (const char* k = key; k != nullptr; k = va_arg(ap, const char*)) {
    set(props, k, va_arg(ap, const char*));
  }
  va_end(ap);
  return props;
}

#pragma GCC visibility pop
