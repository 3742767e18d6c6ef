// The KWin script's text and the reading of what it sends: states recorded
// from KWin 5.27 on this machine (weston-terminal, weston-flower and an
// XWayland xcalc, which states no pid), odd and broken input, and names
// that try to break out of the string literals of the script.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux_test_support.h"
#include "platform/linux/kwin_script.h"

namespace ww::lnx {
namespace {

const std::string kFixtures = std::string(WW_FIXTURES) + "/kwin/";

std::string fixture(const std::string& name) { return testenv::readText(kFixtures + name); }

TEST(LinuxKWinScript, RecordedStatesGiveTheWindowsAndTheActiveOne) {
  struct Case {
    const char* file;
    size_t windows;
    std::optional<int32_t> activePid;  // nothing: the active one states no pid
    bool activeKnown;                  // there is an active window at all
    std::optional<uint32_t> activeX11Window;
  };
  const std::vector<Case> cases = {
      // XWayland's xcalc is active and states no pid; its X window id stands in.
      {"start_xcalc_active.json", 3, std::nullopt, true, 4194326U},
      // A window just added: KWin has not activated it yet.
      {"added_terminal.json", 4, std::nullopt, false, std::nullopt},
      {"activated_terminal.json", 4, 6883, true, std::nullopt},
      // The active window closed: nothing is active until KWin picks another.
      {"removed_terminal.json", 3, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = fixture(c.file);
    ASSERT_FALSE(text.empty());
    const std::optional<KWinState> state = parseKWinState(text);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->windows.size(), c.windows);
    EXPECT_EQ(state->active.has_value(), c.activeKnown);
    if (state->active) {
      EXPECT_EQ(state->active->pid, c.activePid);
      EXPECT_EQ(state->active->x11Window, c.activeX11Window);
    }
    ASSERT_GE(state->windows.size(), 3U);
    const KWinWindow& terminal = state->windows[0];
    EXPECT_EQ(terminal.pid, 3139);
    EXPECT_EQ(terminal.resourceClass, "org.freedesktop.weston.wayland-terminal");
    EXPECT_EQ(terminal.resourceName, "weston-terminal");
    EXPECT_FALSE(terminal.x11Window.has_value());
    EXPECT_FALSE(terminal.dock || terminal.desktop || terminal.special);
    const KWinWindow& calc = state->windows[2];
    EXPECT_FALSE(calc.pid.has_value());
    EXPECT_EQ(calc.x11Window, 4194326U);
    EXPECT_EQ(calc.resourceClass, "xcalc");
  }
}

TEST(LinuxKWinScript, OddFieldsTakeTheirDefaults) {
  struct Case {
    const char* what;
    const char* json;
    bool parses;
    size_t windows;
    std::optional<int32_t> firstPid;
    std::optional<uint32_t> firstX11Window;
  };
  const std::vector<Case> cases = {
      {"empty", "", false, 0, std::nullopt, std::nullopt},
      {"not JSON", "{\"windows\": [", false, 0, std::nullopt, std::nullopt},
      {"an array", "[]", false, 0, std::nullopt, std::nullopt},
      {"a string", "\"windows\"", false, 0, std::nullopt, std::nullopt},
      {"an empty object", "{}", true, 0, std::nullopt, std::nullopt},
      {"windows not a list", "{\"windows\": {\"pid\": 5}}", true, 0, std::nullopt, std::nullopt},
      {"entries not objects skipped", "{\"windows\": [1, \"x\", null, {\"pid\": 7}]}", true, 1, 7,
       std::nullopt},
      {"pid as text", "{\"windows\": [{\"pid\": \"7\"}]}", true, 1, std::nullopt, std::nullopt},
      {"pid zero", "{\"windows\": [{\"pid\": 0}]}", true, 1, std::nullopt, std::nullopt},
      {"pid negative", "{\"windows\": [{\"pid\": -3}]}", true, 1, std::nullopt, std::nullopt},
      {"pid whole float", "{\"windows\": [{\"pid\": 12.0}]}", true, 1, 12, std::nullopt},
      {"pid fraction", "{\"windows\": [{\"pid\": 12.5}]}", true, 1, std::nullopt, std::nullopt},
      {"pid past int32", "{\"windows\": [{\"pid\": 4294967296}]}", true, 1, std::nullopt,
       std::nullopt},
      {"pid huge float", "{\"windows\": [{\"pid\": 1e300}]}", true, 1, std::nullopt, std::nullopt},
      {"pid past uint64", "{\"windows\": [{\"pid\": 99999999999999999999}]}", true, 1,
       std::nullopt, std::nullopt},
      {"window id", "{\"windows\": [{\"windowId\": 4194326}]}", true, 1, std::nullopt, 4194326U},
      {"window id zero", "{\"windows\": [{\"windowId\": 0}]}", true, 1, std::nullopt,
       std::nullopt},
      {"window id past 32 bits", "{\"windows\": [{\"windowId\": 4294967296}]}", true, 1,
       std::nullopt, std::nullopt},
      {"window id as text", "{\"windows\": [{\"windowId\": \"4194326\"}]}", true, 1, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<KWinState> state = parseKWinState(c.json);
    ASSERT_EQ(state.has_value(), c.parses);
    if (!state) continue;
    EXPECT_FALSE(state->active.has_value());
    ASSERT_EQ(state->windows.size(), c.windows);
    if (c.windows == 0) continue;
    EXPECT_EQ(state->windows[0].pid, c.firstPid);
    EXPECT_EQ(state->windows[0].x11Window, c.firstX11Window);
  }
}

TEST(LinuxKWinScript, KindsAndNamesReadOnlyFromTheirOwnTypes) {
  const std::optional<KWinState> state = parseKWinState(
      R"({"active": "firefox", "windows": [
           {"pid": 10, "resourceClass": "org.kde.plasmashell", "resourceName": "plasmashell",
            "dock": true, "desktop": false, "special": true},
           {"pid": 10, "desktop": true, "special": true},
           {"pid": 11, "resourceClass": 5, "resourceName": ["x"], "dock": 1, "special": "yes"}]})");
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->active.has_value());  // not an object
  ASSERT_EQ(state->windows.size(), 3U);
  EXPECT_TRUE(state->windows[0].dock);
  EXPECT_TRUE(state->windows[0].special);
  EXPECT_EQ(state->windows[0].resourceClass, "org.kde.plasmashell");
  EXPECT_EQ(state->windows[0].resourceName, "plasmashell");
  EXPECT_TRUE(state->windows[1].desktop);
  EXPECT_FALSE(state->windows[1].dock);
  const KWinWindow& odd = state->windows[2];
  EXPECT_EQ(odd.pid, 11);
  EXPECT_EQ(odd.resourceClass, "");
  EXPECT_EQ(odd.resourceName, "");
  EXPECT_FALSE(odd.dock);
  EXPECT_FALSE(odd.special);
}

TEST(LinuxKWinScript, SurvivesAnyBytes) {
  std::mt19937 rng(20240607);
  const std::string recorded = fixture("activated_terminal.json");
  ASSERT_FALSE(recorded.empty());
  size_t parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    if (round % 2 == 0) {
      // The recorded state with bytes changed, cut short or both.
      text = recorded;
      for (int k = 0; k < 4; ++k) text[rng() % text.size()] = static_cast<char>(rng());
      if (round % 4 == 0) text.resize(rng() % text.size());
    } else {
      text.resize(rng() % 64);
      for (char& ch : text) ch = static_cast<char>(rng());
    }
    if (parseKWinState(text)) ++parsed;
  }
  // Some mutations land in strings and still parse; random bytes do not.
  EXPECT_GT(parsed, 0U);
  EXPECT_LT(parsed, 3000U);
}

TEST(LinuxKWinScript, BusNamesAndPathsAreCheckedBeforeTheyReachTheScript) {
  struct Name {
    std::string name;
    bool valid;
  };
  const std::vector<Name> names = {
      {":1.42", true},
      {":1.42.7", true},
      {"org.wattwarden.WattWarden", true},
      {"org.a-b.c_d", true},
      {"", false},
      {":", false},
      {":1", false},
      {"org", false},
      {"org..kde", false},
      {".org.kde", false},
      {"org.kde.", false},
      {"1org.kde", false},
      {"org.1kde", false},
      {"org.kde\"; callDBus(\"org.evil\", \"/\", \"x\", \"y\"); \"", false},
      {"org.kde\\", false},
      {"org.kde'", false},
      {"org.kde\n", false},
      {":1.2\u2028", false},
      {std::string("org.kde\0x", 9), false},
      {"org/kde.x", false},
      {"org." + std::string(300, 'a'), false},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(validBusName(n.name), n.valid);
    EXPECT_EQ(kwinScript(n.name, "/org/x").has_value(), n.valid);
  }
  struct Path {
    std::string path;
    bool valid;
  };
  const std::vector<Path> paths = {
      {"/", true},
      {"/org/wattwarden/WattWarden/KWin", true},
      {"/a_1/B2", true},
      {"", false},
      {"org/x", false},
      {"/org/", false},
      {"//", false},
      {"/org//x", false},
      {"/org-x", false},
      {"/org.x", false},
      {"/org\"+x+\"", false},
      {"/org\\x", false},
      {"/org\n", false},
      {std::string("/org\0x", 6), false},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.path);
    EXPECT_EQ(validObjectPath(p.path), p.valid);
    EXPECT_EQ(kwinScript(":1.5", p.path).has_value(), p.valid);
  }
}

TEST(LinuxKWinScript, AValidNameChangesOnlyItsOwnLiteral) {
  const std::optional<std::string> a = kwinScript(":1.42", "/org/wattwarden/WattWarden/KWin");
  const std::optional<std::string> b = kwinScript("org.a-b.c_d", "/x");
  ASSERT_TRUE(a && b);
  const std::string literalsA =
      R"(var service = ":1.42", path = "/org/wattwarden/WattWarden/KWin", )"
      R"(iface = "org.wattwarden.WattWarden.KWin", method = "State";)";
  const std::string literalsB =
      R"(var service = "org.a-b.c_d", path = "/x", )"
      R"(iface = "org.wattwarden.WattWarden.KWin", method = "State";)";
  const size_t atA = a->find(literalsA);
  const size_t atB = b->find(literalsB);
  ASSERT_NE(atA, std::string::npos);
  ASSERT_NE(atB, std::string::npos);
  // Apart from that one line the two scripts are the same text.
  EXPECT_EQ(a->substr(0, atA), b->substr(0, atB));
  EXPECT_EQ(a->substr(atA + literalsA.size()), b->substr(atB + literalsB.size()));
  EXPECT_EQ(a->find('@'), std::string::npos);  // no placeholder left
  // The values appear nowhere else.
  EXPECT_EQ(a->find(":1.42"), a->find('"', atA) + 1);
  EXPECT_EQ(a->find(":1.42", atA + literalsA.size()), std::string::npos);
}

}  // namespace
}  // namespace ww::lnx
