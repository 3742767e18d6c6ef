/*
 * Produces the JavaScript that KWin runs and decodes the JSON that script sends back over D-Bus.
 * kwinScript() checks the bus name and object path, then puts them into a fixed template as string
 * literals. The script sends the complete window state at start and again when a window is added,
 * removed, activated or changes class, so a report never depends on an earlier one. It picks
 * whichever workspace functions and signals exist, covering two sets of KWin names.
 * parseKWinState() reads the report leniently: a wrongly typed field falls back to its default and
 * does not discard the rest.
 */
#include "platform/linux/desktop/kwin_script.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "platform/linux/desktop/window_apps.h"

namespace ww::lnx {
namespace {

// More windows than any session has; bounds the work a strange report causes.
constexpr size_t kMaxWindows = 4096;

// Bus name elements may contain a hyphen, while the object path elements checked by pathChar may
// not.
bool nameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool pathChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A JavaScript string literal holding `value` (JSON's string syntax is one).
std::string quoted(std::string_view value) {
  // Only validated names get here; the escaping is a second line of defence.
  return nlohmann::json(std::string(value))
      .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The body, with @SERVICE@, @PATH@, @INTERFACE@ and @METHOD@ replaced by
// string literals. KWin 5.27's QJSEngine knows ES5 and a little more: var,
// no arrow functions.
constexpr std::string_view kScript = R"js((function () {
  var service = @SERVICE@, path = @PATH@, iface = @INTERFACE@, method = @METHOD@;
  var ws = workspace;
  function windows() {
    if (typeof ws.windowList === "function") return ws.windowList();
    if (typeof ws.clientList === "function") return ws.clientList();
    return [];
  }
  function activeWindow() {
    return ws.activeWindow !== undefined ? ws.activeWindow : ws.activeClient;
  }
  function describe(w) {
    var d = {
      pid: typeof w.pid === "number" ? w.pid : 0,
      resourceClass: w.resourceClass === undefined ? "" : String(w.resourceClass),
      resourceName: w.resourceName === undefined ? "" : String(w.resourceName),
      dock: !!w.dock,
      desktop: !!w.desktopWindow,
      special: !!w.specialWindow
    };
    if (typeof w.windowId === "number" && w.windowId > 0) d.windowId = w.windowId;
    return d;
  }
  function report(gone) {
    var all = windows(), list = [];
    for (var i = 0; i < all.length; i++) {
      if (all[i] && all[i] !== gone) list.push(describe(all[i]));
    }
    var a = activeWindow();
    var state = {active: a && a !== gone ? describe(a) : null, windows: list};
    callDBus(service, path, iface, method, JSON.stringify(state));
  }
  function changed() { report(null); }
  function watch(w) {
    if (w && w.windowClassChanged && typeof w.windowClassChanged.connect === "function") {
      w.windowClassChanged.connect(changed);
    }
  }
  function on(names, handler) {
    for (var i = 0; i < names.length; i++) {
      var s = ws[names[i]];
      if (s && typeof s.connect === "function") {
        s.connect(handler);
        return;
      }
    }
  }
  on(["windowAdded", "clientAdded"], function (w) { watch(w); report(null); });
  on(["windowRemoved", "clientRemoved"], function (w) { report(w); });
  on(["windowActivated", "clientActivated"], changed);
  var present = windows();
  for (var i = 0; i < present.length; i++) watch(present[i]);
  report(null);
})();
)js";

// The search resumes behind the inserted value, so a value containing the key would not be
// replaced again and the loop must end.
void replaceAll(std::string& text, std::string_view key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

// A missing key and a value of another type both read as false; text such as "true" is not
// converted.
bool boolField(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

std::string stringField(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An integral JSON number (JavaScript may send 12.0 as 12.0 or 12).
std::optional<int64_t> integerField(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  // This must come before the general integer test, which also accepts unsigned numbers. A value
  // above 9223372036854775807 would turn negative in the cast, so it is refused.
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // Inside int64's range and whole (NaN fails both comparisons).
    if (!(d >= -9.0e18 && d <= 9.0e18)) return std::nullopt;
    // The round trip detects fractions: 12.0 becomes 12 and compares equal, while 12.5 also
    // becomes 12 but differs from the original and gives nothing.
    const auto v = static_cast<int64_t>(d);
    if (static_cast<double>(v) != d) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

KWinWindow windowOf(const nlohmann::json& o) {
  KWinWindow w;
  // The script sends 0 when a window has no numeric pid, so the number passes through validPid
  // before it is stored.
  if (const auto pid = integerField(o, "pid")) w.pid = validPid(*pid);
  w.resourceClass = stringField(o, "resourceClass");
  w.resourceName = stringField(o, "resourceName");
  w.dock = boolField(o, "dock");
  w.desktop = boolField(o, "desktop");
  w.special = boolField(o, "special");
  // X window ids have 32 bits and 0 names no window, so values outside 1 to 4294967295 leave
  // x11Window unset instead of being cut down to some other window's id.
  if (const auto id = integerField(o, "windowId");
      id && *id > 0 && *id <= std::numeric_limits<uint32_t>::max()) {
    w.x11Window = static_cast<uint32_t>(*id);
  }
  return w;
}

}  // namespace

// Accepts well-known names such as "org.example.App" and unique ones such as ":1.42". The leading
// colon is removed first, and only then may an element begin with a digit, so "org.4you" fails. A
// single element such as "org" fails too, because at least two are required.
bool validBusName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  const bool unique = name.front() == ':';
  if (unique) name.remove_prefix(1);
  size_t elements = 0;
  while (true) {
    const size_t dot = name.find('.');
    // Without a further dot the substring takes the whole remainder. For "a.b." the last round
    // sees an empty remainder, so a trailing dot is rejected just like a doubled one.
    const std::string_view element = name.substr(0, dot);
    if (element.empty()) return false;
    if (!unique && element.front() >= '0' && element.front() <= '9') return false;
    for (const char c : element) {
      if (!nameChar(c)) return false;
    }
    ++elements;
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  return elements >= 2;
}

bool validObjectPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // The root is the one path allowed to end in a slash, so it has to be accepted before the next
  // test.
  if (path == "/") return true;
  if (path.back() == '/') return false;
  // Remembers whether the previous character was a slash, which rejects empty elements: "/a/b"
  // passes and "/a//b" fails at its third slash-separated position.
  bool lastSlash = false;
  for (const char c : path) {
    if (c == '/') {
      if (lastSlash) return false;
      lastSlash = true;
    } else if (pathChar(c)) {
      lastSlash = false;
    } else {
      return false;
    }
  }
  return true;
}

std::optional<std::string> kwinScript(std::string_view busName, std::string_view objectPath) {
  // Nothing is generated from an invalid name. The checks also exclude "@" and quotes, so an
  // inserted value can neither contain a later placeholder nor close its string literal early.
  if (!validBusName(busName) || !validObjectPath(objectPath)) return std::nullopt;
  std::string text(kScript);
  replaceAll(text, "@SERVICE@", quoted(busName));
  replaceAll(text, "@PATH@", quoted(objectPath));
  replaceAll(text, "@INTERFACE@", quoted(kKWinCallbackInterface));
  replaceAll(text, "@METHOD@", quoted(kKWinCallbackMethod));
  return text;
}

// Nothing is returned only when the text is not a JSON object. An empty object is valid and gives
// a state with no active window and no windows.
std::optional<KWinState> parseKWinState(std::string_view json) {
  const nlohmann::json doc = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  KWinState state;
  // The script sends null when no window is active or the active one is being removed, and
  // state.active then stays unset.
  if (const auto active = doc.find("active"); active != doc.end() && active->is_object()) {
    state.active = windowOf(*active);
  }
  if (const auto list = doc.find("windows"); list != doc.end() && list->is_array()) {
    for (const nlohmann::json& entry : *list) {
      // Reaching the limit ends the loop but keeps the 4096 windows already read. Entries that are
      // not objects are skipped and do not count towards it.
      if (state.windows.size() >= kMaxWindows) break;
      if (entry.is_object()) state.windows.push_back(windowOf(entry));
    }
  }
  return state;
}

}  // namespace ww::lnx
