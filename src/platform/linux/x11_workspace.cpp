#include "platform/linux/x11_workspace.h"

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <chrono>
#include <cstdlib>

#include "platform/linux/app_dirs.h"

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

// One open X connection with the EWMH atoms interned and whether the server
// can tell the process behind a client (the X-Resource extension, 1.2+).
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
  bool hasClientPids() const { return hasClientPids_; }
  bool broken() const { return xcb_connection_has_error(c_.get()) != 0; }

  // Events we never asked for (MappingNotify reaches every client) and
  // errors must not pile up in the queue.
  void drainEvents() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_.get())) std::free(e);
  }

 private:
  Connection(std::unique_ptr<xcb_connection_t, Disconnect> c, int screen)
      : c_(std::move(c)), screen_(screen) {}

  bool init() {
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c_.get(), &xcb_res_id);
    xcb_res_query_version_cookie_t version{};
    const bool askVersion = res != nullptr && res->present != 0;
    if (askVersion) version = xcb_res_query_version(c_.get(), 1, 2);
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
    drainEvents();
    return ewmhReady_ && screen_ >= 0 && screen_ < ewmh_.nb_screens && !broken();
  }

  std::unique_ptr<xcb_connection_t, Disconnect> c_;
  int screen_ = 0;
  xcb_ewmh_connection_t ewmh_{};
  bool ewmhReady_ = false;
  bool hasClientPids_ = false;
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
  struct Cookies {
    xcb_res_query_client_ids_cookie_t clientIds{};
    xcb_get_property_cookie_t wmPid{};
    xcb_get_property_cookie_t wmClass{};
    xcb_get_property_cookie_t wmType{};
  };
  // Every request first, then every reply: one round trip for all windows.
  std::vector<Cookies> cookies(windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    if (x.hasClientPids()) {
      xcb_res_client_id_spec_t spec{windows[i], XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      cookies[i].clientIds = xcb_res_query_client_ids(x.c(), 1, &spec);
    } else {
      // A window's own claim, only when the server cannot tell.
      cookies[i].wmPid = xcb_ewmh_get_wm_pid(x.ewmh(), windows[i]);
    }
    cookies[i].wmClass = xcb_get_property(x.c(), 0, windows[i], XCB_ATOM_WM_CLASS,
                                          XCB_ATOM_STRING, 0, kWmClassUnits);
    cookies[i].wmType = xcb_ewmh_get_wm_window_type(x.ewmh(), windows[i]);
  }
  std::vector<WindowOwner> facts(windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    xcb_generic_error_t* err = nullptr;
    if (x.hasClientPids()) {
      XReply<xcb_res_query_client_ids_reply_t> r(
          xcb_res_query_client_ids_reply(x.c(), cookies[i].clientIds, &err));
      if (r) {
        for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem > 0;
             xcb_res_client_id_value_next(&it)) {
          if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0) continue;
          if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
          facts[i].pid = validPid(xcb_res_client_id_value_value(it.data)[0]);
          break;
        }
      }
    } else {
      uint32_t pid = 0;
      if (xcb_ewmh_get_wm_pid_reply(x.ewmh(), cookies[i].wmPid, &pid, &err) != 0) {
        facts[i].pid = validPid(pid);
      }
    }
    std::free(err);
    err = nullptr;
    XReply<xcb_get_property_reply_t> cls(xcb_get_property_reply(x.c(), cookies[i].wmClass, &err));
    std::free(err);
    if (cls && cls->format == 8 && cls->type == XCB_ATOM_STRING) {
      const auto* bytes = static_cast<const char*>(xcb_get_property_value(cls.get()));
      const int len = xcb_get_property_value_length(cls.get());
      if (bytes != nullptr && len > 0) {
        const WmClass parts = splitWmClass(std::string_view(bytes, static_cast<size_t>(len)));
        facts[i].instance = parts.instance;
        facts[i].appClass = parts.wmClass;
      }
    }
    xcb_ewmh_get_atoms_reply_t types{};
    err = nullptr;
    if (xcb_ewmh_get_wm_window_type_reply(x.ewmh(), cookies[i].wmType, &types, &err) != 0) {
      for (uint32_t t = 0; t < types.atoms_len; ++t) {
        const xcb_atom_t type = types.atoms[t];
        if (type == x.ewmh()->_NET_WM_WINDOW_TYPE_DOCK ||
            type == x.ewmh()->_NET_WM_WINDOW_TYPE_DESKTOP) {
          facts[i].panel = true;
        }
      }
      xcb_ewmh_get_atoms_reply_wipe(&types);
    }
    std::free(err);
  }
  x.drainEvents();
  return facts;
}

std::optional<RunningApp> X11Workspace::frontmost() {
  Connection* x = connection();
  if (x == nullptr) return std::nullopt;
  xcb_window_t active = XCB_WINDOW_NONE;
  xcb_generic_error_t* err = nullptr;
  const xcb_get_property_cookie_t cookie = xcb_ewmh_get_active_window(x->ewmh(), x->screen());
  const bool ok = xcb_ewmh_get_active_window_reply(x->ewmh(), cookie, &active, &err) != 0;
  std::free(err);
  if (!ok || active == XCB_WINDOW_NONE) {
    x->drainEvents();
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
    const xcb_get_property_cookie_t cookie = xcb_ewmh_get_client_list(x->ewmh(), x->screen());
    const bool ok = xcb_ewmh_get_client_list_reply(x->ewmh(), cookie, &list, &err) != 0;
    std::free(err);
    if (!ok) {
      x->drainEvents();
      return apps;
    }
    const size_t n = std::min<size_t>(list.windows_len, kMaxWindows);
    windows.assign(list.windows, list.windows + n);
    xcb_ewmh_get_windows_reply_wipe(&list);
  }
  return apps_.describeAll(windowFacts(*x, windows));
}

bool X11Workspace::isAppExecutable(std::string_view path, const std::vector<RunningApp>& running) {
  return insideAppDir(path, running);
}

}  // namespace ww::lnx
