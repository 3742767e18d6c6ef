// libxcb with its EWMH and X-Resource helpers, opened on the first X11 call.
#include "platform/linux/base/lazy_library.h"

#pragma GCC visibility push(hidden)
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xcb_ewmh.h>

// The X-Resource extension's key. The program passes the address of this
// stand-in; the library itself knows the extension by its own object, which
// xcb_get_extension_data is given instead, so that both share one cache entry.
extern "C" {
// The second member is the extension's number, which libxcb assigns on first use and then uses to
// find the extension in a connection's cache. It stays 0 here because realExtension swaps this
// object out before libxcb sees it. Hidden visibility keeps libxcb-res's own references to
// xcb_res_id from binding to this copy.
xcb_extension_t xcb_res_id = {"X-Resource", 0};
}

namespace {
xcb_extension_t* realExtension(xcb_extension_t* ext) {
  if (ext != &xcb_res_id) return ext;
  static xcb_extension_t* const real =
      static_cast<xcb_extension_t*>(ww::lnx::libxcbRes().find("xcb_res_id"));
  return real;
}
}  // namespace

// Not a macro wrapper, because the key has to be exchanged before the call is forwarded. The
// function comes from libxcb and the X-Resource key from libxcb-res, so a query for that extension
// needs both libraries.
extern "C" const struct xcb_query_extension_reply_t* xcb_get_extension_data(xcb_connection_t* c,
                                                                            xcb_extension_t* ext) {
  static const auto real =
      ww::lnx::libxcb().function<decltype(&::xcb_get_extension_data)>("xcb_get_extension_data");
  xcb_extension_t* const key = realExtension(ext);
  // For an extension the server lacks, libxcb returns a reply whose present field is 0; a missing
  // library gives no reply at all. Callers must therefore test the pointer before they read
  // present.
  if (real == nullptr || key == nullptr) return nullptr;
  // The reply belongs to the connection's cache, so callers must not free it.
  return real(c, key);
}

// A request returns its cookie by value, so its fallback is a zeroed cookie; the matching reply
// call then gives nullptr or 0, and the pair ends like a request that failed. xcb_connect gives
// nullptr, and xcb_connection_has_error answers XCB_CONN_ERROR for it, so the usual check after
// connecting catches a missing libxcb. Value lengths fall back to 0 beside a null value, and the
// client id iterator to one with rem 0, so loops over either end at once. Error pointers are not
// written on these paths, so callers should set them to null first.
WW_LAZY_CALL(libxcb, xcb_void_cookie_t, xcb_change_window_attributes, (xcb_connection_t *c, xcb_window_t window, uint32_t value_mask, const void *value_list), (c, window, value_mask, value_list), xcb_void_cookie_t{})
WW_LAZY_CALL(libxcb, xcb_connection_t *, xcb_connect, (const char *displayname, int *screenp), (displayname, screenp), nullptr)
WW_LAZY_CALL(libxcb, int, xcb_connection_has_error, (xcb_connection_t *c), (c), XCB_CONN_ERROR)
WW_LAZY_VOID(libxcb, xcb_disconnect, (xcb_connection_t *c), (c))
WW_LAZY_CALL(libxcb, xcb_get_property_cookie_t, xcb_get_property, (xcb_connection_t *c, uint8_t _delete, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t long_offset, uint32_t long_length), (c, _delete, window, property, type, long_offset, long_length), xcb_get_property_cookie_t{})
WW_LAZY_CALL(libxcb, xcb_get_property_reply_t *, xcb_get_property_reply, (xcb_connection_t *c, xcb_get_property_cookie_t cookie, xcb_generic_error_t **e), (c, cookie, e), nullptr)
WW_LAZY_CALL(libxcb, void *, xcb_get_property_value, (const xcb_get_property_reply_t *R), (R), nullptr)
WW_LAZY_CALL(libxcb, int, xcb_get_property_value_length, (const xcb_get_property_reply_t *R), (R), 0)
WW_LAZY_CALL(libxcb, xcb_get_selection_owner_cookie_t, xcb_get_selection_owner, (xcb_connection_t *c, xcb_atom_t selection), (c, selection), xcb_get_selection_owner_cookie_t{})
WW_LAZY_CALL(libxcb, xcb_get_selection_owner_reply_t *, xcb_get_selection_owner_reply, (xcb_connection_t *c, xcb_get_selection_owner_cookie_t cookie, xcb_generic_error_t **e), (c, cookie, e), nullptr)
WW_LAZY_CALL(libxcb, xcb_intern_atom_cookie_t, xcb_intern_atom, (xcb_connection_t *c, uint8_t only_if_exists, uint16_t name_len, const char *name), (c, only_if_exists, name_len, name), xcb_intern_atom_cookie_t{})
WW_LAZY_CALL(libxcb, xcb_intern_atom_reply_t *, xcb_intern_atom_reply, (xcb_connection_t *c, xcb_intern_atom_cookie_t cookie, xcb_generic_error_t **e), (c, cookie, e), nullptr)
WW_LAZY_CALL(libxcb, xcb_generic_event_t *, xcb_poll_for_event, (xcb_connection_t *c), (c), nullptr)
WW_LAZY_CALL(libxcb, xcb_generic_event_t *, xcb_poll_for_queued_event, (xcb_connection_t *c), (c), nullptr)

WW_LAZY_CALL(libxcbEwmh, xcb_get_property_cookie_t, xcb_ewmh_get_active_window, (xcb_ewmh_connection_t *ewmh, int screen_nbr), (ewmh, screen_nbr), xcb_get_property_cookie_t{})
WW_LAZY_VOID(libxcbEwmh, xcb_ewmh_get_atoms_reply_wipe, (xcb_ewmh_get_atoms_reply_t *data), (data))
WW_LAZY_CALL(libxcbEwmh, uint8_t, xcb_ewmh_get_cardinal_reply, (xcb_ewmh_connection_t* ewmh, xcb_get_property_cookie_t cookie, uint32_t* cardinal, xcb_generic_error_t** e), (ewmh, cookie, cardinal, e), 0)
WW_LAZY_CALL(libxcbEwmh, xcb_get_property_cookie_t, xcb_ewmh_get_client_list, (xcb_ewmh_connection_t *ewmh, int screen_nbr), (ewmh, screen_nbr), xcb_get_property_cookie_t{})
WW_LAZY_CALL(libxcbEwmh, uint8_t, xcb_ewmh_get_window_reply, (xcb_ewmh_connection_t* ewmh, xcb_get_property_cookie_t cookie, xcb_window_t* window, xcb_generic_error_t** e), (ewmh, cookie, window, e), 0)
WW_LAZY_CALL(libxcbEwmh, uint8_t, xcb_ewmh_get_windows_reply, (xcb_ewmh_connection_t* ewmh, xcb_get_property_cookie_t cookie, xcb_ewmh_get_windows_reply_t* windows, xcb_generic_error_t** e), (ewmh, cookie, windows, e), 0)
WW_LAZY_VOID(libxcbEwmh, xcb_ewmh_get_windows_reply_wipe, (xcb_ewmh_get_windows_reply_t *data), (data))
WW_LAZY_CALL(libxcbEwmh, xcb_get_property_cookie_t, xcb_ewmh_get_wm_pid, (xcb_ewmh_connection_t *ewmh, xcb_window_t window), (ewmh, window), xcb_get_property_cookie_t{})
WW_LAZY_CALL(libxcbEwmh, xcb_get_property_cookie_t, xcb_ewmh_get_wm_window_type, (xcb_ewmh_connection_t *ewmh, xcb_window_t window), (ewmh, window), xcb_get_property_cookie_t{})
WW_LAZY_CALL(libxcbEwmh, uint8_t, xcb_ewmh_get_wm_window_type_reply, (xcb_ewmh_connection_t *ewmh, xcb_get_property_cookie_t cookie, xcb_ewmh_get_atoms_reply_t *name, xcb_generic_error_t **e), (ewmh, cookie, name, e), 0)
WW_LAZY_CALL(libxcbEwmh, xcb_intern_atom_cookie_t *, xcb_ewmh_init_atoms, (xcb_connection_t *c, xcb_ewmh_connection_t *ewmh), (c, ewmh), nullptr)
WW_LAZY_CALL(libxcbEwmh, uint8_t, xcb_ewmh_init_atoms_replies, (xcb_ewmh_connection_t *ewmh, xcb_intern_atom_cookie_t *ewmh_cookies, xcb_generic_error_t **e), (ewmh, ewmh_cookies, e), 0)

WW_LAZY_VOID(libxcbRes, xcb_res_client_id_value_next, (xcb_res_client_id_value_iterator_t *i), (i))
WW_LAZY_CALL(libxcbRes, uint32_t *, xcb_res_client_id_value_value, (const xcb_res_client_id_value_t *R), (R), nullptr)
WW_LAZY_CALL(libxcbRes, int, xcb_res_client_id_value_value_length, (const xcb_res_client_id_value_t *R), (R), 0)
WW_LAZY_CALL(libxcbRes, xcb_res_query_client_ids_cookie_t, xcb_res_query_client_ids, (xcb_connection_t *c, uint32_t num_specs, const xcb_res_client_id_spec_t *specs), (c, num_specs, specs), xcb_res_query_client_ids_cookie_t{})
WW_LAZY_CALL(libxcbRes, xcb_res_client_id_value_iterator_t, xcb_res_query_client_ids_ids_iterator, (const xcb_res_query_client_ids_reply_t *R), (R), xcb_res_client_id_value_iterator_t{})
WW_LAZY_CALL(libxcbRes, xcb_res_query_client_ids_reply_t *, xcb_res_query_client_ids_reply, (xcb_connection_t *c, xcb_res_query_client_ids_cookie_t cookie, xcb_generic_error_t **e), (c, cookie, e), nullptr)
WW_LAZY_CALL(libxcbRes, xcb_res_query_version_cookie_t, xcb_res_query_version, (xcb_connection_t *c, uint8_t client_major, uint8_t client_minor), (c, client_major, client_minor), xcb_res_query_version_cookie_t{})
WW_LAZY_CALL(libxcbRes, xcb_res_query_version_reply_t *, xcb_res_query_version_reply, (xcb_connection_t *c, xcb_res_query_version_cookie_t cookie, xcb_generic_error_t **e), (c, cookie, e), nullptr)

#pragma GCC visibility pop
