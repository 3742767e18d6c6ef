// libsystemd's sd-bus, opened on the first bus call.
#include <cerrno>
#include <cstdarg>

#include "platform/linux/base/lazy_library.h"

// Hidden: the program's calls bind here, while the library's own calls and
// any other library's stay with the real functions.
#pragma GCC visibility push(hidden)
#include <systemd/sd-bus.h>

// The vtables' format tag. The headers put its address in every vtable so
// that a program linked against the library demands one that reads their
// layout; the library itself only checks that the address is set.
extern "C" {
// The header declares this name extern beforehand, which gives the constant external linkage; a
// const at namespace scope would otherwise be local to this file in C++, and vtables built in
// other files would not link.
const unsigned sd_bus_object_vtable_format = 242;
}

// -ELIBACC is a negative errno, like sd-bus's own failures, so a plain r < 0 check also catches a
// missing library. The unref calls return nullptr as the real ones do, which keeps the form p =
// unref(p) working, and the two error queries answer 0, meaning no error is set. A fallback only
// returns a value: slots, replies, error objects and other outputs stay as the caller initialised
// them.
WW_LAZY_CALL(libsystemd, int, sd_bus_add_match, (sd_bus *bus, sd_bus_slot **slot, const char *match, sd_bus_message_handler_t callback, void *userdata), (bus, slot, match, callback, userdata), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_add_object_vtable, (sd_bus *bus, sd_bus_slot **slot, const char *path, const char *interface, const sd_bus_vtable *vtable, void *userdata), (bus, slot, path, interface, vtable, userdata), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_call, (sd_bus *bus, sd_bus_message *m, uint64_t usec, sd_bus_error *ret_error, sd_bus_message **reply), (bus, m, usec, ret_error, reply), -ELIBACC)
WW_LAZY_CALL(libsystemd, sd_bus*, sd_bus_close_unref, (sd_bus* bus), (bus), nullptr)
WW_LAZY_VOID(libsystemd, sd_bus_error_free, (sd_bus_error *e), (e))
WW_LAZY_CALL(libsystemd, int, sd_bus_error_has_name, (const sd_bus_error *e, const char *name), (e, name), 0)
WW_LAZY_CALL(libsystemd, int, sd_bus_error_is_set, (const sd_bus_error *e), (e), 0)
WW_LAZY_CALL(libsystemd, int, sd_bus_error_set, (sd_bus_error *e, const char *name, const char *message), (e, name, message), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_get_property_string, (sd_bus *bus, const char *destination, const char *path, const char *interface, const char *member, sd_bus_error *ret_error, char **ret), (bus, destination, path, interface, member, ret_error, ret), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_get_unique_name, (sd_bus *bus, const char **unique), (bus, unique), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_is_ready, (sd_bus *bus), (bus), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_message_close_container, (sd_bus_message *m), (m), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_message_enter_container, (sd_bus_message *m, char type, const char *contents), (m, type, contents), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_message_exit_container, (sd_bus_message *m), (m), -ELIBACC)
WW_LAZY_CALL(libsystemd, const char*, sd_bus_message_get_sender, (sd_bus_message *m), (m), nullptr)
WW_LAZY_CALL(libsystemd, int, sd_bus_message_has_signature, (sd_bus_message *m, const char *signature), (m, signature), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_message_new_method_call, (sd_bus *bus, sd_bus_message **m, const char *destination, const char *path, const char *interface, const char *member), (bus, m, destination, path, interface, member), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_message_open_container, (sd_bus_message *m, char type, const char *contents), (m, type, contents), -ELIBACC)
WW_LAZY_CALL(libsystemd, sd_bus_message*, sd_bus_message_unref, (sd_bus_message* m), (m), nullptr)
WW_LAZY_CALL(libsystemd, int, sd_bus_new, (sd_bus **ret), (ret), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_open_system, (sd_bus **ret), (ret), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_open_user, (sd_bus **ret), (ret), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_process, (sd_bus *bus, sd_bus_message **r), (bus, r), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_set_address, (sd_bus *bus, const char *address), (bus, address), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_set_bus_client, (sd_bus *bus, int b), (bus, b), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_set_method_call_timeout, (sd_bus *bus, uint64_t usec), (bus, usec), -ELIBACC)
WW_LAZY_CALL(libsystemd, sd_bus_slot*, sd_bus_slot_unref, (sd_bus_slot* slot), (slot), nullptr)
WW_LAZY_CALL(libsystemd, int, sd_bus_start, (sd_bus *bus), (bus), -ELIBACC)
WW_LAZY_CALL(libsystemd, int, sd_bus_wait, (sd_bus *bus, uint64_t timeout_usec), (bus, timeout_usec), -ELIBACC)

// The variadic calls forward to their va_list forms.
extern "C" int sd_bus_message_append(sd_bus_message* m, const char* types, ...) {
  // The symbol looked up is the va_list form, not the wrapper's own name. That is why the macros,
  // which derive the symbol from the name and forward a fixed argument list, are not used here.
  static const auto real =
      ww::lnx::libsystemd().function<decltype(&::sd_bus_message_appendv)>("sd_bus_message_appendv");
  // Tested before va_start, so this early return has no va_list to end.
  if (real == nullptr) return -ELIBACC;
  va_list ap;
  va_start(ap, types);
  // The library takes from ap what types describes: for "su" a const char* and then a uint32_t.
  // The result is held in r because va_end has to run before the return.
  const int r = real(m, types, ap);
  va_end(ap);
  return r;
}

extern "C" int sd_bus_message_read(sd_bus_message* m, const char* types, ...) {
  // Shaped like the append wrapper, but here the variable arguments are places to store into.
  static const auto real =
      ww::lnx::libsystemd().function<decltype(&::sd_bus_message_readv)>("sd_bus_message_readv");
  if (real == nullptr) return -ELIBACC;
  va_list ap;
  va_start(ap, types);
  // For "su" the library expects a const char** and then a uint32_t*. A string read this way
  // points into the message, so it must not be freed and lasts no longer than the message does.
  const int r = real(m, types, ap);
  va_end(ap);
  return r;
}

extern "C" int sd_bus_reply_method_return(sd_bus_message* call, const char* types, ...) {
  static const auto real = ww::lnx::libsystemd().function<decltype(&::sd_bus_reply_method_returnv)>(
      "sd_bus_reply_method_returnv");
  // On this path nothing has been sent, so the peer that made the call is still without an answer.
  if (real == nullptr) return -ELIBACC;
  va_list ap;
  va_start(ap, types);
  const int r = real(call, types, ap);
  va_end(ap);
  return r;
}

extern "C" int sd_bus_call_method(sd_bus* bus, const char* destination, const char* path,
                                  const char* interface, const char* member, sd_bus_error* ret_error,
                                  sd_bus_message** reply, const char* types, ...) {
  // Each symbol is resolved on its own. A libsystemd that opens but lacks sd_bus_call_methodv
  // makes this call alone fail, with a notice from find, while the other wrappers go on working.
  static const auto real =
      ww::lnx::libsystemd().function<decltype(&::sd_bus_call_methodv)>("sd_bus_call_methodv");
  // ret_error and reply are left untouched here, so callers need to have initialised both before
  // they free or inspect them.
  if (real == nullptr) return -ELIBACC;
  va_list ap;
  va_start(ap, types);
  // types and the arguments after it describe the method's input; the answer comes back through
  // reply, whose reference the caller must drop.
  const int r = real(bus, destination, path, interface, member, ret_error, reply, types, ap);
  va_end(ap);
  return r;
}

#pragma GCC visibility pop
