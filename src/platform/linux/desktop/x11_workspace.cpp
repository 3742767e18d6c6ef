#include "platform/linux/desktop/x11_workspace.h"

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unordered_map>

#include "platform/linux/desktop/app_dirs.h"

namespace ww::lnx {
namespace {

using namespace std::chrono_literals;

constexpr Duration kReconnectSpacing = 1s;
// More windows than any session has; bounds the work a strange client list causes.
constexpr size_t kMaxWindows = 4096;
// WM_CLASS is read up to this many 32-bit units.
constexpr uint32_t kWmClassUnits = 256;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XReply = std::unique_ptr<T, FreeDeleter>;

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

}  // namespace

WmClass splitWmClass(std::string_view value) {
  WmClass out;
  const size_t nul = value.find('\0');
  out.instance = value.substr(0, nul);
  if (nul == std::string_view::npos) return out;
  const std::string_view rest = value.substr(nul + 1);
  out.wmClass = rest.substr(0, rest.find('\0'));
  return out;
}

// One open X connection with the EWMH atoms interned, whether the server
// can tell the process behind a client (the X-Resource extension, 1.2+),
// and what is known of the windows asked about on it.
class X11Workspace::Connection {
 public:
  static std::unique_ptr<Connection> open(const std::string& display) {
    int screen = 0;
    std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(display.c_str(), &screen));
    if (!c || xcb_connection_has_error(c.get()) != 0) return nullptr;
    auto x = std::unique_ptr<Connection>(new Connection(std::move(c), screen));
    if (!x->init()) return nullptr;
    return x;
  }

  ~Connection() {
    if (ewmhReady_) xcb_ewmh_connection_wipe(&ewmh_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* c() const { return c_.get(); }
  xcb_ewmh_connection_t* ewmh() { return &ewmh_; }
  int screen() const { return screen_; }
  xcb_window_t root() const { return ewmh_.screens[screen_]->root; }
  bool hasClientPids() const { return hasClientPids_; }
  bool broken() const { return xcb_connection_has_error(c_.get()) != 0; }

  // Every request goes through here, so that its sequence number counts it.
  template <typename Cookie>
  Cookie sent(Cookie cookie) {
    requests_ = cookie.sequence;
    return cookie;
  }
  uint32_t requestsSent() const { return requests_; }

  // The facts of a window asked about before, unless the server has told
  // of a change since; nothing otherwise.
  const WindowOwner* known(xcb_window_t window) const {
    const auto it = windows_.find(window);
    return it != windows_.end() && it->second.current ? &it->second.facts : nullptr;
  }
  // Keeps the facts just read of a window that exists (its events are
  // watched, see watch()).
  void remember(xcb_window_t window, WindowOwner facts) {
    Window& w = windows_[window];
    w.facts = std::move(facts);
    w.current = true;
  }
  // Asks the server to tell of the window's property changes; sent before
  // the window's facts are asked for, so that a change after the answer is
  // always told.
  void watch(xcb_window_t window) {
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    sent(xcb_change_window_attributes(c_.get(), window, XCB_CW_EVENT_MASK, &mask));
  }
  // Stops watching the windows kept here that `listed` (ascending) does
  // not hold, and forgets them.
  void keepOnly(const std::vector<uint32_t>& listed) {
    for (auto it = windows_.begin(); it != windows_.end();) {
      if (std::binary_search(listed.begin(), listed.end(), it->first)) {
        ++it;
        continue;
      }
      const uint32_t none = 0;
      sent(xcb_change_window_attributes(c_.get(), it->first, XCB_CW_EVENT_MASK, &none));
      it = windows_.erase(it);
    }
  }

  // Applies the events that arrived with the replies read so far: a changed
  // client list makes every window be asked again (a window id that left it
  // may come back naming a new window), a window's changed class, type or
  // claimed pid that window. Everything else, errors and events nobody
  // asked for (MappingNotify reaches every client) included, is dropped, so
  // that nothing piles up in the queue. Reads nothing from the socket.
  void applyEvents() {
    while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c_.get())) {
      if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        if (p->window == root()) {
          if (p->atom == ewmh_._NET_CLIENT_LIST) {
            for (auto& entry : windows_) entry.second.current = false;
          }
        } else if (p->atom == XCB_ATOM_WM_CLASS || p->atom == ewmh_._NET_WM_PID ||
                   p->atom == ewmh_._NET_WM_WINDOW_TYPE) {
          if (auto it = windows_.find(p->window); it != windows_.end()) it->second.current = false;
        }
      }
      std::free(e);
    }
  }

 private:
  struct Window {
    WindowOwner facts;
    bool current = false;
  };

  Connection(std::unique_ptr<xcb_connection_t, Disconnect> c, int screen)
      : c_(std::move(c)), screen_(screen) {}

  bool init() {
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c_.get(), &xcb_res_id);
    xcb_res_query_version_cookie_t version{};
    const bool askVersion = res != nullptr && res->present != 0;
    if (askVersion) version = sent(xcb_res_query_version(c_.get(), 1, 2));
    // Both sets of requests travel together; the replies come back in order.
    xcb_intern_atom_cookie_t* atoms = xcb_ewmh_init_atoms(c_.get(), &ewmh_);
    if (askVersion) {
      xcb_generic_error_t* err = nullptr;
      XReply<xcb_res_query_version_reply_t> v(xcb_res_query_version_reply(c_.get(), version, &err));
      std::free(err);
      hasClientPids_ = v && (v->server_major > 1 || (v->server_major == 1 && v->server_minor >= 2));
    }
    if (atoms == nullptr) return false;
    // On failure the library frees what it set up itself.
    ewmhReady_ = xcb_ewmh_init_atoms_replies(&ewmh_, atoms, nullptr) != 0;
    if (!ewmhReady_ || screen_ < 0 || screen_ >= ewmh_.nb_screens) return false;
    // The root window's property changes tell of a new client list.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Its sequence number is also the count of every request so far.
    sent(xcb_change_window_attributes(c_.get(), root(), XCB_CW_EVENT_MASK, &mask));
    applyEvents();
    return !broken();
  }

  std::unique_ptr<xcb_connection_t, Disconnect> c_;
  int screen_ = 0;
  xcb_ewmh_connection_t ewmh_{};
  bool ewmhReady_ = false;
  bool hasClientPids_ = false;
  uint32_t requests_ = 0;
  std::unordered_map<uint32_t, Window> windows_;
};

X11Workspace::X11Workspace(Clock& clock, std::optional<std::string> display,
                           const std::string& procRoot, std::vector<std::string> applicationDirs,
                           std::string locale)
    : clock_(clock),
      display_(std::move(display)),
      apps_(clock, procRoot, std::move(applicationDirs), std::move(locale)) {}

X11Workspace::~X11Workspace() = default;

X11Workspace::Connection* X11Workspace::connection() {
  if (conn_ && conn_->broken()) conn_.reset();
  if (conn_) return conn_.get();
  const TimePoint now = clock_.now();
  if (lastAttempt_ && now - *lastAttempt_ < kReconnectSpacing) return nullptr;
  lastAttempt_ = now;
  std::string name;
  if (display_) {
    name = *display_;
  } else if (const char* env = std::getenv("DISPLAY")) {
    name = env;
  }
  if (name.empty()) return nullptr;
  conn_ = Connection::open(name);
  return conn_.get();
}

std::vector<WindowOwner> X11Workspace::windowFacts(
    Connection& x, const std::vector<uint32_t>& windows) {
  // What the replies read so far told of changes counts before the kept facts do.
  x.applyEvents();
  std::vector<WindowOwner> facts(windows.size());
  std::vector<size_t> asked;  // the windows whose facts are not known
  for (size_t i = 0; i < windows.size(); ++i) {
    if (const WindowOwner* known = x.known(windows[i])) {
      facts[i] = *known;
    } else {
      asked.push_back(i);
    }
  }
  if (asked.empty()) return facts;

  struct Cookies {
    xcb_res_query_client_ids_cookie_t clientIds{};
    xcb_get_property_cookie_t wmPid{};
    xcb_get_property_cookie_t wmClass{};
    xcb_get_property_cookie_t wmType{};
  };
  // Every request first, then every reply: one round trip for all windows.
  std::vector<Cookies> cookies(asked.size());
  for (size_t k = 0; k < asked.size(); ++k) {
    const xcb_window_t window = windows[asked[k]];
    x.watch(window);
    if (x.hasClientPids()) {
      xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      cookies[k].clientIds = x.sent(xcb_res_query_client_ids(x.c(), 1, &spec));
    } else {
      // A window's own claim, only when the server cannot tell.
      cookies[k].wmPid = x.sent(xcb_ewmh_get_wm_pid(x.ewmh(), window));
    }
    cookies[k].wmClass = x.sent(xcb_get_property(x.c(), 0, window, XCB_ATOM_WM_CLASS,
                                                 XCB_ATOM_STRING, 0, kWmClassUnits));
    cookies[k].wmType = x.sent(xcb_ewmh_get_wm_window_type(x.ewmh(), window));
  }
  for (size_t k = 0; k < asked.size(); ++k) {
    WindowOwner& fact = facts[asked[k]];
    xcb_generic_error_t* err = nullptr;
    if (x.hasClientPids()) {
      XReply<xcb_res_query_client_ids_reply_t> r(
          xcb_res_query_client_ids_reply(x.c(), cookies[k].clientIds, &err));
      if (r) {
        for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem > 0;
             xcb_res_client_id_value_next(&it)) {
          if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0) continue;
          if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
          fact.pid = validPid(xcb_res_client_id_value_value(it.data)[0]);
          break;
        }
      }
    } else {
      uint32_t pid = 0;
      if (xcb_ewmh_get_wm_pid_reply(x.ewmh(), cookies[k].wmPid, &pid, &err) != 0) {
        fact.pid = validPid(pid);
      }
    }
    std::free(err);
    err = nullptr;
    XReply<xcb_get_property_reply_t> cls(xcb_get_property_reply(x.c(), cookies[k].wmClass, &err));
    std::free(err);
    if (cls && cls->format == 8 && cls->type == XCB_ATOM_STRING) {
      const auto* bytes = static_cast<const char*>(xcb_get_property_value(cls.get()));
      const int len = xcb_get_property_value_length(cls.get());
      if (bytes != nullptr && len > 0) {
        const WmClass parts = splitWmClass(std::string_view(bytes, static_cast<size_t>(len)));
        fact.instance = parts.instance;
        fact.appClass = parts.wmClass;
      }
    }
    xcb_ewmh_get_atoms_reply_t types{};
    err = nullptr;
    if (xcb_ewmh_get_wm_window_type_reply(x.ewmh(), cookies[k].wmType, &types, &err) != 0) {
      for (uint32_t t = 0; t < types.atoms_len; ++t) {
        const xcb_atom_t type = types.atoms[t];
        if (type == x.ewmh()->_NET_WM_WINDOW_TYPE_DOCK ||
            type == x.ewmh()->_NET_WM_WINDOW_TYPE_DESKTOP) {
          fact.panel = true;
        }
      }
      xcb_ewmh_get_atoms_reply_wipe(&types);
    }
    std::free(err);
    // A property read (even of a property the window lacks) answers only
    // for a window that exists; a window that does not is asked again.
    if (cls) x.remember(windows[asked[k]], fact);
  }
  // A change told along with these replies may have come after a read:
  // the window is asked again next time.
  x.applyEvents();
  return facts;
}

std::optional<RunningApp> X11Workspace::frontmost() {
  Connection* x = connection();
  if (x == nullptr) return std::nullopt;
  xcb_window_t active = XCB_WINDOW_NONE;
  xcb_generic_error_t* err = nullptr;
  const xcb_get_property_cookie_t cookie =
      x->sent(xcb_ewmh_get_active_window(x->ewmh(), x->screen()));
  const bool ok = xcb_ewmh_get_active_window_reply(x->ewmh(), cookie, &active, &err) != 0;
  std::free(err);
  if (!ok || active == XCB_WINDOW_NONE) {
    x->applyEvents();
    return std::nullopt;
  }
  const std::vector<WindowOwner> facts = windowFacts(*x, {active});
  if (facts.empty() || !facts.front().pid) return std::nullopt;
  RunningApp app = apps_.describe(facts.front());
  app.policy = kRegular;
  return app;
}

std::vector<RunningApp> X11Workspace::running() {
  std::vector<RunningApp> apps;
  Connection* x = connection();
  if (x == nullptr) return apps;
  std::vector<uint32_t> windows;
  {
    xcb_ewmh_get_windows_reply_t list{};
    xcb_generic_error_t* err = nullptr;
    const xcb_get_property_cookie_t cookie =
        x->sent(xcb_ewmh_get_client_list(x->ewmh(), x->screen()));
    const bool ok = xcb_ewmh_get_client_list_reply(x->ewmh(), cookie, &list, &err) != 0;
    std::free(err);
    if (!ok) {
      x->applyEvents();
      return apps;
    }
    const size_t n = std::min<size_t>(list.windows_len, kMaxWindows);
    windows.assign(list.windows, list.windows + n);
    xcb_ewmh_get_windows_reply_wipe(&list);
  }
  // Windows that left the list are no longer watched.
  std::vector<uint32_t> sorted = windows;
  std::sort(sorted.begin(), sorted.end());
  x->keepOnly(sorted);
  return apps_.describeAll(windowFacts(*x, windows));
}

bool X11Workspace::isAppExecutable(std::string_view path, const std::vector<RunningApp>& running) {
  return insideAppDir(path, running);
}

uint32_t X11Workspace::requestsSent() const { return conn_ ? conn_->requestsSent() : 0; }

}  // namespace ww::lnx
