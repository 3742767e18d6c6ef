/*
 * Reads i3 and sway JSON into plain structs that keep no reference to the parsed document. The
 * tree parser walks the nodes depth first and the event parser looks at a single container, but
 * both recognise a window with isView() and copy it with viewOf(). Fields go through small readers
 * that turn a missing or odd-typed value into a default, so one bad field does not lose the
 * window.
 */
#include "platform/linux/desktop/sway_tree.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace ww::lnx {
namespace {

using json = nlohmann::json;

// The pointer leads into `node` and lasts only as long as it does. A key whose value is JSON null
// still gives a pointer, not nullptr.
const json* field(const json& node, const char* name) {
  if (!node.is_object()) return nullptr;
  const auto it = node.find(name);
  return it == node.end() ? nullptr : &*it;
}

std::string stringField(const json& node, const char* name) {
  const json* v = field(node, name);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<int64_t> integerField(const json& node, const char* name) {
  const json* v = field(node, name);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    // Values above the signed range would turn negative in the cast: 9223372036854775808 gives
    // nothing instead.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

// The key's presence is enough, so a node with "app_id": null is a window too.
bool isView(const json& node) {
  return field(node, "pid") != nullptr || field(node, "app_id") != nullptr ||
         field(node, "window_properties") != nullptr;
}

I3Window viewOf(const json& node, bool dock) {
  I3Window w;
  w.conId = integerField(node, "id").value_or(0);
  if (const auto pid = integerField(node, "pid")) w.pid = validPid(*pid);
  w.appId = stringField(node, "app_id");
  if (const json* props = field(node, "window_properties"); props != nullptr) {
    w.instance = stringField(*props, "instance");
    w.windowClass = stringField(*props, "class");
  }
  // Only 1 to 4294967295 fits an X11 id; null, 0 and larger numbers leave it empty.
  if (const auto x = integerField(node, "window");
      x && *x > 0 && *x <= std::numeric_limits<uint32_t>::max()) {
    w.x11Window = static_cast<uint32_t>(*x);
  }
  const json* focused = field(node, "focused");
  w.focused = focused != nullptr && focused->is_boolean() && focused->get<bool>();
  w.dock = dock;
  return w;
}

// Adds a window before its children. Both limits are tested on entry to each node, so the list
// never grows past kMaxTreeWindows.
void walk(const json& node, int depth, bool inDock, I3Tree& tree) {
  if (!node.is_object() || depth > kMaxTreeDepth) return;
  if (tree.windows.size() >= kMaxTreeWindows) return;
  // Passed down to the children, because the dock area is an ancestor of the dock windows and not
  // a window itself.
  const bool dock = inDock || stringField(node, "type") == "dockarea";
  if (isView(node)) {
    tree.windows.push_back(viewOf(node, dock));
    // The first focused window wins; if it is the third one added, the index is 2.
    if (tree.windows.back().focused && !tree.focused) tree.focused = tree.windows.size() - 1;
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    const json* list = field(node, children);
    if (list == nullptr || !list->is_array()) continue;
    for (const json& child : *list) walk(child, depth + 1, dock, tree);
  }
}

}  // namespace

WindowOwner ownerOf(const I3Window& window, std::optional<int32_t> pid) {
  WindowOwner owner;
  owner.pid = pid;
  owner.instance = window.instance;
  owner.appClass = !window.appId.empty() ? window.appId : window.windowClass;
  owner.panel = window.dock;
  return owner;
}

std::optional<I3Tree> parseI3Tree(std::string_view text) {
  // With false as the third argument, bad JSON gives a discarded value instead of an exception.
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  I3Tree tree;
  walk(root, 0, false, tree);
  return tree;
}

std::optional<WindowEvent> parseWindowEvent(std::string_view text) {
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  const json* change = field(root, "change");
  if (change == nullptr || !change->is_string()) return std::nullopt;
  // A change name not matched below keeps kOther, with its text in changeName.
  WindowEvent event;
  event.changeName = change->get<std::string>();
  if (event.changeName == "focus") {
    event.change = WindowChange::kFocus;
  } else if (event.changeName == "new") {
    event.change = WindowChange::kNew;
  } else if (event.changeName == "close") {
    event.change = WindowChange::kClose;
  }
  if (const json* container = field(root, "container");
      container != nullptr && container->is_object() && isView(*container)) {
    // An event's container comes without its ancestors, so dock cannot be told and is false.
    event.window = viewOf(*container, false);
  }
  return event;
}

std::optional<std::string> parseShutdownChange(std::string_view text) {
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  const json* change = field(root, "change");
  if (change == nullptr || !change->is_string()) return std::nullopt;
  return change->get<std::string>();
}

}  // namespace ww::lnx
