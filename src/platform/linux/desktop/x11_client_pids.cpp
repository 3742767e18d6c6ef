/*
 * Asks the X server for the process id behind each window, over one connection that is kept
 * between calls. pidsOf gets that connection from connection(), which reuses, reopens or refuses
 * it, then sends a batch of requests and matches each reply to its window by index. A failure of
 * any kind leaves empty entries instead of an error, so the result has as many entries as the
 * question had windows.
 */
#include "platform/linux/desktop/x11_client_pids.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>

#include "platform/linux/desktop/window_apps.h"

namespace ww::lnx {
namespace {

using namespace std::chrono_literals;

constexpr Duration kReconnectSpacing = 1s;

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

}  // namespace

struct X11ClientPids::Connection {
  std::unique_ptr<xcb_connection_t, Disconnect> c;
  bool broken() const { return xcb_connection_has_error(c.get()) != 0; }
};

X11ClientPids::X11ClientPids(Clock& clock, std::string display)
    : clock_(clock), display_(std::move(display)) {}

X11ClientPids::~X11ClientPids() = default;

// Returns null when there is no usable server. A new connection is stored in conn_ only after the
// server has reported X-Resource 1.2 or later, so callers need not check for the extension again.
X11ClientPids::Connection* X11ClientPids::connection() {
  if (conn_ && conn_->broken()) conn_.reset();
  if (conn_) return conn_.get();
  const TimePoint now = clock_.now();
  if (display_.empty() || (lastAttempt_ && now - *lastAttempt_ < kReconnectSpacing)) return nullptr;
  // Set before the attempt, so a failed one counts too: after a failure at 10.0 s, a call at 10.4
  // s returns null at once and one at 11.0 s tries again.
  lastAttempt_ = now;
  std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(display_.c_str(), nullptr));
  if (!c || xcb_connection_has_error(c.get()) != 0) return nullptr;
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(c.get(), &xcb_res_id);
  if (res == nullptr || res->present == 0) return nullptr;
  xcb_generic_error_t* err = nullptr;
  xcb_res_query_version_reply_t* v =
      xcb_res_query_version_reply(c.get(), xcb_res_query_version(c.get(), 1, 2), &err);
  std::free(err);
  const bool pids = v != nullptr && (v->server_major > 1 || (v->server_major == 1 && v->server_minor >= 2));
  std::free(v);
  if (!pids) return nullptr;
  conn_ = std::make_unique<Connection>(Connection{std::move(c)});
  return conn_.get();
}

std::vector<std::optional<int32_t>> X11ClientPids::pidsOf(const std::vector<uint32_t>& windows) {
  std::vector<std::optional<int32_t>> pids(windows.size());
  if (windows.empty()) return pids;
  Connection* x = connection();
  if (x == nullptr) return pids;
  // Every request first, then every reply: one round trip for all windows.
  std::vector<xcb_res_query_client_ids_cookie_t> cookies(windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    xcb_res_client_id_spec_t spec{windows[i], XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    cookies[i] = xcb_res_query_client_ids(x->c.get(), 1, &spec);
  }
  // Replies are collected for every cookie, even after one fails, since an uncollected reply would
  // stay queued in xcb.
  for (size_t i = 0; i < windows.size(); ++i) {
    xcb_generic_error_t* err = nullptr;
    xcb_res_query_client_ids_reply_t* r =
        xcb_res_query_client_ids_reply(x->c.get(), cookies[i], &err);
    std::free(err);
    // An error, such as for a window that is gone, leaves this entry empty and the others
    // unaffected.
    if (r == nullptr) continue;
    for (auto it = xcb_res_query_client_ids_ids_iterator(r); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
      if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0) continue;
      // The value is read as its first 32-bit word, so an id without one must be skipped first.
      if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
      pids[i] = validPid(xcb_res_client_id_value_value(it.data)[0]);
      break;
    }
    std::free(r);
  }
  // Events nobody asked for (MappingNotify reaches every client) must not pile up.
  while (xcb_generic_event_t* e = xcb_poll_for_event(x->c.get())) std::free(e);
  return pids;
}

}  // namespace ww::lnx
