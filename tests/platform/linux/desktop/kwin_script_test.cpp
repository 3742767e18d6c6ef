// The KWin script's text and the reading of what it sends: states recorded
// from KWin 5.27 on this machine (weston-terminal, weston-flower and an
// XWayland xcalc, which states no pid), odd and broken input, names that
// try to break out of the string literals of the script, and, where node is
// installed, the script itself run against stand-ins of Plasma 6's workspace
// object (there is no Plasma 6 here) and of KWin 5.27's.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "linux_test_support.h"
#include "platform/linux/desktop/kwin_script.h"

namespace ww::lnx {
namespace {

// Ends in a slash because fixture() appends the bare file name to it.
const std::string kFixtures = std::string(WW_FIXTURES) + "/kwin/";

std::string fixture(const std::string& name) { return testenv::readText(kFixtures + name); }

// Each recording is checked against its own row and then against what all four share:
// weston-terminal is the first window and xcalc the third. A new recording in the table has to
// keep that order.
TEST(LinuxKWinScript, RecordedStatesGiveTheWindowsAndTheActiveOne) {
  struct Case {
    const char* file;
    size_t windows;
    std::optional<int32_t> activePid;  // nothing: the active one states no pid
    // Kept apart from activePid because an empty pid has two meanings here: no window is active,
    // or the active one states no pid, as in the xcalc row.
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
    // An empty text would also fail to parse, so this check separates a fixture that gave nothing
    // from a parser that refused a real recording.
    ASSERT_FALSE(text.empty());
    const std::optional<KWinState> state = parseKWinState(text);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->windows.size(), c.windows);
    EXPECT_EQ(state->active.has_value(), c.activeKnown);
    if (state->active) {
      EXPECT_EQ(state->active->pid, c.activePid);
      EXPECT_EQ(state->active->x11Window, c.activeX11Window);
    }
    // Guards the fixed indexes 0 and 2 used below; the count in the table has only been checked
    // with EXPECT, which does not stop the test.
    ASSERT_GE(state->windows.size(), 3U);
    const KWinWindow& terminal = state->windows[0];
    EXPECT_EQ(terminal.pid, 3139);
    EXPECT_EQ(terminal.resourceClass, "org.freedesktop.weston.wayland-terminal");
    EXPECT_EQ(terminal.resourceName, "weston-terminal");
    // A native Wayland window has a pid and no X window id, while xcalc below is the reverse. A
    // reader of the state must cope with either one missing.
    EXPECT_FALSE(terminal.x11Window.has_value());
    EXPECT_FALSE(terminal.dock || terminal.desktop || terminal.special);
    const KWinWindow& calc = state->windows[2];
    EXPECT_FALSE(calc.pid.has_value());
    EXPECT_EQ(calc.x11Window, 4194326U);
    EXPECT_EQ(calc.resourceClass, "xcalc");
  }
}

// There are two degrees of failure. Text that is not a JSON object gives no state at all, while a
// bad field inside an object costs only that field: a window with an unusable pid is still
// counted, just without the pid.
TEST(LinuxKWinScript, OddFieldsTakeTheirDefaults) {
  struct Case {
    const char* what;
    const char* json;
    bool parses;
    size_t windows;
    // A number counts only if it is whole, above zero and within the field's type: 12.0 gives 12,
    // but 12.5, 0 and -3 give nothing. 4294967296 is 2 to the power of 32, which a plain narrowing
    // to 32 bits would turn into 0.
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
    // No row has an "active" key, so whatever is wrong with the windows, the active one must stay
    // empty.
    EXPECT_FALSE(state->active.has_value());
    ASSERT_EQ(state->windows.size(), c.windows);
    // Rows that expect no windows have no element 0 to look at.
    if (c.windows == 0) continue;
    EXPECT_EQ(state->windows[0].pid, c.firstPid);
    EXPECT_EQ(state->windows[0].x11Window, c.firstX11Window);
  }
}

// A value of the wrong type is not converted: the number 5 is no class name, 1 is not true and
// "yes" is not true. Such a field falls back to an empty string or false, and the window keeps its
// other fields, here pid 11.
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
  // This window has no "dock" key at all; a missing flag reads as false, the same as one of the
  // wrong type.
  EXPECT_FALSE(state->windows[1].dock);
  const KWinWindow& odd = state->windows[2];
  EXPECT_EQ(odd.pid, 11);
  EXPECT_EQ(odd.resourceClass, "");
  EXPECT_EQ(odd.resourceName, "");
  EXPECT_FALSE(odd.dock);
  EXPECT_FALSE(odd.special);
}

// Passes if no input crashes the parser or makes it throw. The fixed seed gives the same 3000
// texts on every run, so a failing round can be repeated.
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
      // Changes at most four bytes, since positions may repeat and a new byte may equal the old
      // one. The modulo needs a text that is not empty, which the assertion on the recording
      // ensures.
      for (int k = 0; k < 4; ++k) text[rng() % text.size()] = static_cast<char>(rng());
      // Every other mutated text is also cut. The remainder is below the old size, so at least one
      // byte goes and the result may be empty.
      if (round % 4 == 0) text.resize(rng() % text.size());
    } else {
      // Lengths run from 0 to 63, so the empty text is among the inputs.
      text.resize(rng() % 64);
      for (char& ch : text) ch = static_cast<char>(rng());
    }
    if (parseKWinState(text)) ++parsed;
  }
  // Some mutations land in strings and still parse; random bytes do not.
  EXPECT_GT(parsed, 0U);
  EXPECT_LT(parsed, 3000U);
}

// The script run by node against a stand-in workspace with one API's names:
// the calls it makes, as [service, path, interface, method, argument] lists.
std::optional<nlohmann::json> runScriptInNode(const std::string& workspaceJs) {
  const char* node = nullptr;
  for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node", "/usr/bin/nodejs"}) {
    if (::access(candidate, X_OK) == 0) {
      node = candidate;
      break;
    }
  }
  if (node == nullptr) return std::nullopt;
  // The test compares these two values with the first two arguments of each recorded call, so they
  // have to change together with it.
  const std::optional<std::string> script = kwinScript(":1.42", "/org/wattwarden/WattWarden/KWin");
  if (!script) return std::nullopt;
  // Declared before the pipe and so destroyed after it: pclose has waited for node to end before
  // the directory object goes.
  testenv::ScratchDir dir;
  const std::string file = (dir.path() / "run.js").string();
  testenv::writeText(file, R"js(
var calls = [];
function callDBus() { calls.push(Array.prototype.slice.call(arguments)); }
function signal() {
  var handlers = [];
  return {
    connect: function (h) { handlers.push(h); },
    emit: function (x) { for (var i = 0; i < handlers.length; i++) handlers[i](x); }
  };
}
function win(pid, cls, extra) {
  var w = {pid: pid, resourceClass: cls, resourceName: cls.toLowerCase(), dock: false,
           desktopWindow: false, specialWindow: false, windowClassChanged: signal()};
  for (var k in extra) w[k] = extra[k];
  return w;
}
var editor = win(10, "Kate", {});
var calc = win(0, "XCalc", {windowId: 4194326});
var panel = win(20, "plasmashell", {dock: true, specialWindow: true});
var list = [editor, panel];
)js" + workspaceJs + *script + R"js(
list.push(calc); added.emit(calc);
setActive(calc); activated.emit(calc);
calc.resourceClass = "XCalc2"; calc.windowClassChanged.emit();
removed.emit(calc);  // still listed while the signal runs
list.pop();
process.stdout.write(JSON.stringify(calls));
)js");
  // Error output joins the same pipe, so an exception in the script ends up in the text that is
  // read and can be shown by the failing assertion.
  const std::string cmd = std::string(node) + " " + file + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  // Appends by count because the buffer is not ended by a nul; the loop stops when fread returns
  // 0, at the end of the output or on an error.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  // The last argument turns exceptions off: bad text gives a discarded value, which the next check
  // catches.
  nlohmann::json calls = nlohmann::json::parse(out, nullptr, false);
  if (calls.is_discarded()) return nlohmann::json(out);  // node's complaint, to show
  return calls;
}

// Runs the same events under both sets of names and holds both to the same expectations, so the
// script must find out by itself which API it has.
TEST(LinuxKWinScript, ReportsTheSameOnPlasma6AndKWin527Names) {
  // Tries the same three paths as runScriptInNode. With a missing node skipped here, an empty
  // result further down is a real failure.
  if (::access("/usr/bin/node", X_OK) != 0 && ::access("/usr/local/bin/node", X_OK) != 0 &&
      ::access("/usr/bin/nodejs", X_OK) != 0) {
    GTEST_SKIP() << "node is not installed: nothing to run the script with outside KWin";
  }
  struct Api {
    const char* what;
    // JavaScript that must define workspace and also added, removed, activated and setActive, the
    // common names by which the events at the end of run.js reach either API.
    const char* workspace;
  };
  const std::vector<Api> apis = {
      {"Plasma 6",
       "var workspace = {activeWindow: editor, windowList: function () { return list; },\n"
       "  windowAdded: signal(), windowRemoved: signal(), windowActivated: signal()};\n"
       "var added = workspace.windowAdded, removed = workspace.windowRemoved,\n"
       "  activated = workspace.windowActivated;\n"
       "function setActive(w) { workspace.activeWindow = w; }\n"},
      {"KWin 5.27",
       "var workspace = {activeClient: editor, clientList: function () { return list; },\n"
       "  clientAdded: signal(), clientRemoved: signal(), clientActivated: signal()};\n"
       "var added = workspace.clientAdded, removed = workspace.clientRemoved,\n"
       "  activated = workspace.clientActivated;\n"
       "function setActive(w) { workspace.activeClient = w; }\n"},
  };
  for (const Api& api : apis) {
    SCOPED_TRACE(api.what);
    const std::optional<nlohmann::json> calls = runScriptInNode(api.workspace);
    ASSERT_TRUE(calls.has_value());
    ASSERT_TRUE(calls->is_array()) << calls->dump();
    // At start, after the addition, the activation, the class change, the removal.
    ASSERT_EQ(calls->size(), 5U) << calls->dump();
    std::vector<KWinState> states;
    for (const nlohmann::json& call : *calls) {
      // An assertion rather than an expectation, because the indexes and the get<std::string>()
      // below rely on this shape.
      ASSERT_TRUE(call.is_array() && call.size() == 5 && call[4].is_string()) << call.dump();
      EXPECT_EQ(call[0], ":1.42");
      EXPECT_EQ(call[1], "/org/wattwarden/WattWarden/KWin");
      EXPECT_EQ(call[2], kKWinCallbackInterface);
      EXPECT_EQ(call[3], kKWinCallbackMethod);
      const std::optional<KWinState> state = parseKWinState(call[4].get<std::string>());
      ASSERT_TRUE(state.has_value());
      // One state for each call, in order, so the index names the event: 0 the start, 1 the
      // addition, 2 the activation, 3 the class change, 4 the removal.
      states.push_back(*state);
    }
    ASSERT_TRUE(states[0].active.has_value());
    // The editor was active before any signal, so this shows that the script reports once on
    // loading instead of waiting for a change.
    EXPECT_EQ(states[0].active->pid, 10);
    ASSERT_EQ(states[0].windows.size(), 2U);
    EXPECT_TRUE(states[0].windows[1].dock);
    EXPECT_TRUE(states[0].windows[1].special);
    EXPECT_EQ(states[0].windows[1].resourceName, "plasmashell");
    ASSERT_EQ(states[1].windows.size(), 3U);
    EXPECT_EQ(states[1].windows[2].x11Window, 4194326U);
    EXPECT_FALSE(states[1].windows[2].pid.has_value());
    ASSERT_TRUE(states[2].active.has_value());
    EXPECT_EQ(states[2].active->x11Window, 4194326U);
    ASSERT_EQ(states[3].windows.size(), 3U);
    // calc was not in the list when the script started, so this report comes only if the script
    // also connects to the class signal of windows added later.
    EXPECT_EQ(states[3].windows[2].resourceClass, "XCalc2");
    // The removed window is gone from the list and from the front.
    EXPECT_EQ(states[4].windows.size(), 2U);
    EXPECT_FALSE(states[4].active.has_value());
  }
}

// Each value is tried on its checker and on kwinScript, with the other argument valid, so a
// refusal can only be due to the value under test.
TEST(LinuxKWinScript, BusNamesAndPathsAreCheckedBeforeTheyReachTheScript) {
  struct Name {
    // A std::string with an explicit length keeps the embedded nul: the row of 9 characters would
    // otherwise end after "org.kde" and test a valid name.
    std::string name;
    bool valid;
  };
  // A part may start with a digit in a unique name, one that begins with a colon, but not in a
  // well-known name, so :1.42 passes and org.1kde does not. Both kinds need at least two parts.
  // The last row has 304 characters, over the D-Bus limit of 255.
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
  // The root is the one path that may end in a slash. Paths are stricter than bus names: the
  // hyphen and the dot, both fine in org.a-b.c_d, are refused here.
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

// Builds the script with two different pairs of values, cuts each text at its line of literals and
// compares the rest. A value that leaked into any other place would make the remainders differ.
TEST(LinuxKWinScript, AValidNameChangesOnlyItsOwnLiteral) {
  const std::optional<std::string> a = kwinScript(":1.42", "/org/wattwarden/WattWarden/KWin");
  const std::optional<std::string> b = kwinScript("org.a-b.c_d", "/x");
  ASSERT_TRUE(a && b);
  // Must match the script's line byte for byte. It also pins the interface and method names as
  // plain text, apart from the constants that the C++ side uses.
  const std::string literalsA =
      R"(var service = ":1.42", path = "/org/wattwarden/WattWarden/KWin", )"
      R"(iface = "org.wattwarden.WattWarden.KWin", method = "State";)";
  const std::string literalsB =
      R"(var service = "org.a-b.c_d", path = "/x", )"
      R"(iface = "org.wattwarden.WattWarden.KWin", method = "State";)";
  const size_t atA = a->find(literalsA);
  const size_t atB = b->find(literalsB);
  // Both lines must be found before the offsets are used: npos plus a length wraps round to a
  // small offset and would compare the wrong parts.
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
