// sway's and i3's JSON: the layout tree (GET_TREE), window events and
// shutdown events. Windows read keep to their promises (a pid of at least 1,
// an X11 window id above 0, the focus on a focused window, a bounded count),
// and the two event readers agree on the change.
//
// Input: the message's JSON payload.
#include <string>

#include "fuzz_support.h"
#include "platform/linux/desktop/sway_tree.h"

namespace {

using ww::lnx::I3Window;

void checkWindow(const I3Window& w) {
  if (w.pid) WW_FUZZ_CHECK(*w.pid >= 1);
  if (w.x11Window) WW_FUZZ_CHECK(*w.x11Window > 0);
  const ww::lnx::WindowOwner owner = ww::lnx::ownerOf(w, w.pid);
  WW_FUZZ_CHECK(owner.pid == w.pid && owner.instance == w.instance && owner.panel == w.dock);
  WW_FUZZ_CHECK(owner.appClass == (w.appId.empty() ? w.windowClass : w.appId));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  const std::string_view text = ww::fuzz::asText(data, size);

  if (const auto tree = parseI3Tree(text)) {
    WW_FUZZ_CHECK(tree->windows.size() <= kMaxTreeWindows);
    for (const I3Window& w : tree->windows) checkWindow(w);
    if (tree->focused) {
      WW_FUZZ_CHECK(*tree->focused < tree->windows.size() && tree->windows[*tree->focused].focused);
      for (size_t i = 0; i < *tree->focused; ++i) WW_FUZZ_CHECK(!tree->windows[i].focused);
    } else {
      for (const I3Window& w : tree->windows) WW_FUZZ_CHECK(!w.focused);
    }
  }

  const auto event = parseWindowEvent(text);
  const auto shutdown = parseShutdownChange(text);
  WW_FUZZ_CHECK(event.has_value() == shutdown.has_value());
  if (event) {
    WW_FUZZ_CHECK(event->changeName == *shutdown);
    const WindowChange expected = event->changeName == "focus"   ? WindowChange::kFocus
                                  : event->changeName == "new"   ? WindowChange::kNew
                                  : event->changeName == "close" ? WindowChange::kClose
                                                                 : WindowChange::kOther;
    WW_FUZZ_CHECK(event->change == expected);
    if (event->window) {
      checkWindow(*event->window);
      WW_FUZZ_CHECK(!event->window->dock);
    }
  }
  return 0;
}
