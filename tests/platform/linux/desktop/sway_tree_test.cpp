// The parsers of i3 IPC text: layout trees and window events recorded from
// sway 1.7 (headless, foot and weston-terminal on Wayland, xcalc on
// XWayland), a tree recorded from i3 4.22 on Xvfb, an i3-style tree written from the recorded one (X11 windows
// only, no pids, an i3bar in a dock area), and text that is not what it
// should be.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux_test_support.h"
#include "platform/linux/desktop/sway_tree.h"

namespace ww::lnx {
namespace {

// WW_FIXTURES is a string literal set by the build. The trailing slash lets fixture() append a
// bare file name.
const std::string kDir = std::string(WW_FIXTURES) + "/sway/";

std::string fixture(const std::string& name) { return testenv::readText(kDir + name); }

TEST(SwayTree, RecordedSwayTreeGivesEveryViewWithItsOwner) {
  const std::optional<I3Tree> tree = parseI3Tree(fixture("get_tree.json"));
  ASSERT_TRUE(tree.has_value());
  // A fatal check, here and in the tests below: with fewer windows the indexing that follows would
  // read past the end of the vector.
  ASSERT_EQ(tree->windows.size(), 3U);
  // Tiled views in layout order, then the floating xcalc.
  const I3Window& weston = tree->windows[0];
  EXPECT_EQ(weston.conId, 6);
  EXPECT_EQ(weston.pid, 2434);
  EXPECT_EQ(weston.appId, "org.freedesktop.weston.wayland-terminal");
  EXPECT_FALSE(weston.x11Window.has_value());
  const I3Window& foot = tree->windows[1];
  EXPECT_EQ(foot.conId, 5);
  EXPECT_EQ(foot.pid, 2432);
  EXPECT_EQ(foot.appId, "foot");
  const I3Window& xcalc = tree->windows[2];
  EXPECT_EQ(xcalc.conId, 7);
  EXPECT_EQ(xcalc.pid, 2436);
  EXPECT_TRUE(xcalc.appId.empty());
  // x11Window is an optional, so comparing it with a plain number also fails when it is empty. No
  // separate has_value() check is needed.
  EXPECT_EQ(xcalc.x11Window, 4194326U);
  EXPECT_EQ(xcalc.instance, "xcalc");
  EXPECT_EQ(xcalc.windowClass, "XCalc");
  ASSERT_TRUE(tree->focused.has_value());
  // focused is an index into windows, not a container id: 0 means the weston window, whose conId
  // is 6.
  EXPECT_EQ(*tree->focused, 0U);
  for (const I3Window& w : tree->windows) EXPECT_FALSE(w.dock);
}

TEST(SwayTree, I3TreeHasX11WindowsWithoutPidsAndADock) {
  const std::optional<I3Tree> tree = parseI3Tree(fixture("i3_get_tree.json"));
  ASSERT_TRUE(tree.has_value());
  ASSERT_EQ(tree->windows.size(), 4U);
  EXPECT_TRUE(tree->windows[0].dock);
  EXPECT_EQ(tree->windows[0].windowClass, "i3bar");
  // X11 window id and class of each window, in the order the parser must give them. The bar in the
  // dock area comes first in this tree.
  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {0x1600007U, "i3bar"}, {0x1400004U, "Weston-terminal"}, {0x1200003U, "foot"},
      {4194326U, "XCalc"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(tree->windows[i].pid.has_value());
    EXPECT_EQ(tree->windows[i].x11Window, expected[i].first);
    EXPECT_EQ(tree->windows[i].windowClass, expected[i].second);
    EXPECT_EQ(tree->windows[i].dock, i == 0);
  }
  ASSERT_TRUE(tree->focused.has_value());
  // Goes through the index to the container id. The size of windows and the presence of focused
  // were both checked before this double step.
  EXPECT_EQ(tree->windows[*tree->focused].conId, 6);
}

TEST(SwayTree, RecordedI3TreeHasNoPidsAndItsBarInADock) {
  // i3 4.22 on Xvfb with xcalc, xterm and i3bar; container ids are addresses.
  const std::optional<I3Tree> tree = parseI3Tree(fixture("i3wm_get_tree.json"));
  ASSERT_TRUE(tree.has_value());
  ASSERT_EQ(tree->windows.size(), 3U);
  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {8388630U, "XCalc"}, {10485772U, "XTerm"}, {6291462U, "i3bar"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(tree->windows[i].pid.has_value());
    EXPECT_EQ(tree->windows[i].x11Window, expected[i].first);
    EXPECT_EQ(tree->windows[i].windowClass, expected[i].second);
    // In this recorded tree the bar is the last window, so the dock flag must follow the container
    // and not a fixed position.
    EXPECT_EQ(tree->windows[i].dock, i == 2);
    // These ids do not fit in 32 bits. A conId narrowed to int32_t or uint32_t anywhere in the
    // parser would fail here, while the small ids of the sway trees would still pass.
    EXPECT_GT(tree->windows[i].conId, int64_t{1} << 32);
  }
  ASSERT_TRUE(tree->focused.has_value());
  EXPECT_EQ(tree->windows[*tree->focused].windowClass, "XTerm");
}

TEST(SwayTree, RecordedWindowEvents) {
  struct Case {
    const char* file;
    // Only focus, new and close have values of their own in this table. Title and move both become
    // kOther, and changeName is what still tells them apart.
    WindowChange change;
    const char* name;
    int64_t conId;
    int32_t pid;
    const char* appClass;  // as ownerOf gives it
  };
  const Case cases[] = {
      {"event_focus_foot.json", WindowChange::kFocus, "focus", 5, 2432, "foot"},
      {"event_focus_xwayland.json", WindowChange::kFocus, "focus", 7, 2436, "XCalc"},
      {"event_new.json", WindowChange::kNew, "new", 8, 3008,
       "org.freedesktop.weston.wayland-terminal"},
      {"event_title.json", WindowChange::kOther, "title", 8, 3008,
       "org.freedesktop.weston.wayland-terminal"},
      {"event_close.json", WindowChange::kClose, "close", 8, 3008,
       "org.freedesktop.weston.wayland-terminal"},
      {"event_move.json", WindowChange::kOther, "move", 5, 2432, "foot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::optional<WindowEvent> event = parseWindowEvent(fixture(c.file));
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->change, c.change);
    EXPECT_EQ(event->changeName, c.name);
    ASSERT_TRUE(event->window.has_value());
    EXPECT_EQ(event->window->conId, c.conId);
    EXPECT_EQ(event->window->pid, c.pid);
    // ownerOf takes the pid as a separate argument, so the event's own pid is handed in. The class
    // is the app id for foot and weston, and the X11 class "XCalc" for the XWayland window.
    const WindowOwner owner = ownerOf(*event->window, event->window->pid);
    EXPECT_EQ(owner.appClass, c.appClass);
    EXPECT_EQ(owner.pid, c.pid);
  }
}

TEST(SwayTree, OwnerTakesTheAppIdFirstAndMarksDocksAsPanels) {
  I3Window w;
  w.appId = "org.example.App";
  w.instance = "inst";
  w.windowClass = "Class";
  w.dock = true;
  // w.pid is never set in this test, so the 42 checked below can only come from the argument.
  const WindowOwner a = ownerOf(w, 42);
  EXPECT_EQ(a.appClass, "org.example.App");
  EXPECT_EQ(a.instance, "inst");
  EXPECT_EQ(a.pid, 42);
  EXPECT_TRUE(a.panel);
  // The same window without an app id: the class must now come from windowClass, and the instance
  // does not stand in for it.
  w.appId.clear();
  w.dock = false;
  const WindowOwner b = ownerOf(w, std::nullopt);
  EXPECT_EQ(b.appClass, "Class");
  EXPECT_FALSE(b.pid.has_value());
  EXPECT_FALSE(b.panel);
}

TEST(SwayTree, OddFieldsAreLeftOut) {
  struct Case {
    const char* json;
    size_t windows;
    std::optional<int32_t> pid;            // of the first window
    std::optional<uint32_t> x11Window;     // of the first window
  };
  // A bad field is dropped while its window stays. 99999999999 is above the int32_t maximum of
  // 2147483647, and 4294967296 is one past uint32_t, whereas 4294967295 just fits and is kept. A
  // nodes value that is no array yields nothing. Entries that are no objects are skipped, yet the
  // view with pid 3 beside them is found, though it has no id and sits under floating_nodes.
  const Case cases[] = {
      {R"({"nodes":[{"id":1,"pid":0,"app_id":"a"}]})", 1, std::nullopt, std::nullopt},
      {R"({"nodes":[{"id":1,"pid":-5,"app_id":"a"}]})", 1, std::nullopt, std::nullopt},
      {R"({"nodes":[{"id":1,"pid":99999999999,"app_id":"a"}]})", 1, std::nullopt, std::nullopt},
      {R"({"nodes":[{"id":1,"pid":"12","app_id":7}]})", 1, std::nullopt, std::nullopt},
      {R"({"nodes":[{"id":1,"pid":12.5,"window":1.5,"app_id":null}]})", 1, std::nullopt,
       std::nullopt},
      {R"({"nodes":[{"id":1,"window":-1,"window_properties":{"class":3}}]})", 1, std::nullopt,
       std::nullopt},
      {R"({"nodes":[{"id":1,"window":4294967296,"window_properties":{}}]})", 1, std::nullopt,
       std::nullopt},
      {R"({"nodes":[{"id":1,"pid":7,"window":4294967295}]})", 1, 7, 4294967295U},
      {R"({"nodes":{"id":1,"pid":7}})", 0, std::nullopt, std::nullopt},
      {R"({"nodes":[1,"x",null,[],{"floating_nodes":[{"pid":3}]}]})", 1, 3, std::nullopt},
      {R"({"nodes":[{"name":"no view here","nodes":[]}]})", 0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::optional<I3Tree> tree = parseI3Tree(c.json);
    ASSERT_TRUE(tree.has_value());
    ASSERT_EQ(tree->windows.size(), c.windows);
    // Without windows there is no first one to compare, and windows[0] would be out of range.
    if (c.windows == 0) continue;
    EXPECT_EQ(tree->windows[0].pid, c.pid);
    EXPECT_EQ(tree->windows[0].x11Window, c.x11Window);
  }
}

TEST(SwayTree, TextThatIsNoTreeOrEventGivesNothing) {
  // The last text has bytes that are not valid UTF-8. Its length of 4 is given explicitly: two
  // such bytes and a pair of braces.
  for (const std::string& text :
       {std::string(), std::string("{"), std::string("[]"), std::string("null"),
        std::string("\"change\""), std::string("{\"change\":5}"), std::string("\xff\xfe{}", 4)}) {
    SCOPED_TRACE(text);
    // Any JSON object passes as a tree, even one with no nodes. An event or a shutdown needs a
    // string in "change", so the number 5 is refused by both.
    const bool isObject = text == "{\"change\":5}";
    EXPECT_EQ(parseI3Tree(text).has_value(), isObject);
    EXPECT_FALSE(parseWindowEvent(text).has_value());
    EXPECT_FALSE(parseShutdownChange(text).has_value());
  }
  // A window event whose container is no view (a split container) names no window.
  const std::optional<WindowEvent> split =
      parseWindowEvent(R"({"change":"focus","container":{"id":3,"type":"con","nodes":[]}})");
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->change, WindowChange::kFocus);
  // The event itself is still reported with its change. Callers must therefore check window before
  // using it.
  EXPECT_FALSE(split->window.has_value());
  EXPECT_EQ(parseShutdownChange(R"({"change":"restart"})"), "restart");
  EXPECT_EQ(parseShutdownChange(R"({"change":"exit"})"), "exit");
}

TEST(SwayTree, NestingIsFollowedOnlySoDeep) {
  // Wraps one view in depth containers. Depth 2 gives
  // {"nodes":[{"nodes":[{"pid":9,"app_id":"deep"}]}]}.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"nodes":[)";
    text += R"({"pid":9,"app_id":"deep"})";
    for (int i = 0; i < depth; ++i) text += "]}";
    return text;
  };
  // The limit is inclusive: a view under exactly kMaxTreeDepth containers is still found.
  const std::optional<I3Tree> shallow = parseI3Tree(nested(kMaxTreeDepth));
  ASSERT_TRUE(shallow.has_value());
  ASSERT_EQ(shallow->windows.size(), 1U);
  EXPECT_EQ(shallow->windows[0].pid, 9);
  // One level more loses the view but not the tree: what lies too deep is left out and the parse
  // still succeeds.
  const std::optional<I3Tree> deep = parseI3Tree(nested(kMaxTreeDepth + 1));
  ASSERT_TRUE(deep.has_value());
  EXPECT_TRUE(deep->windows.empty());
  // Far deeper than the stack could follow: parsed or refused, never a crash.
  const std::optional<I3Tree> absurd = parseI3Tree(nested(100000));
  // Both outcomes are allowed, a refused text or a tree cut off at the limit. If there is a tree,
  // it must not hold the view.
  if (absurd) {
    EXPECT_TRUE(absurd->windows.empty());
  }
}

}  // namespace
}  // namespace ww::lnx
