// The KWin workspace against a real headless KWin (kwin_wayland --virtual
// with XWayland) on a private session bus: two native Wayland clients
// (weston-terminal, weston-flower) and an XWayland one (xcalc, which states
// no _NET_WM_PID, so its pid comes from the X server). The focus is moved
// from outside: by a small KWin script of the test for Wayland windows, by
// xdotool for the X11 one.
#include <sys/types.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kwin_session.h"
#include "linux_test_support.h"
#include "platform/clock.h"
#include "platform/linux/desktop/kwin_workspace.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using testenv::BusClient;
using testenv::KWinSession;
using testenv::ScopedEnv;
using testenv::waitFor;

const std::string kFixtureApps = std::string(WW_FIXTURES) + "/applications";

// now() follows real time but sleepFor() returns at once, so a sleep through this clock costs
// nothing and does not move it. The waiting in these tests is done by waitFor.
class SteadyClock : public Clock {
 public:
  TimePoint now() const override {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
  }
  void sleepFor(Duration) override {}
};

// A set drops order and repeated pids, so the tests can compare it as a whole with the clients
// they started.
std::set<int32_t> pidsOf(const std::vector<RunningApp>& apps) {
  std::set<int32_t> out;
  for (const RunningApp& a : apps) out.insert(a.pid);
  return out;
}

// 0 stands for no front application. The tests check that started clients have a pid above 0 or
// wait for them in the list, so the two are not confused.
int32_t frontPid(KWinWorkspace& ws) {
  const std::optional<RunningApp> front = ws.frontmost();
  return front ? front->pid : 0;
}

// Our script files left in the runtime directory.
size_t scriptFiles(const std::string& dir) {
  size_t n = 0;
  // With an error code the iterator does not throw: a directory that cannot be opened counts as 0
  // files.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    if (e.path().filename().string().rfind("wattwarden-kwin-", 0) == 0) ++n;
  }
  return n;
}

// The first window id of X11 clients of the class, through xdotool; 0 when none.
unsigned long xWindowOfClass(const KWinSession& session, const std::string& cls) {
  // The anchors make the pattern match the whole class and not a longer one that contains it.
  const std::string cmd = "DISPLAY=" + session.xDisplay() +
                          " xdotool search --onlyvisible --class '^" + cls + "$' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  unsigned long id = 0;
  // No output leaves nothing to read, and the id goes back to 0. Callers poll until it is
  // something else, since the window may not be visible yet.
  if (p && std::fscanf(p.get(), "%lu", &id) != 1) id = 0;
  return id;
}

bool xdotoolActivate(const KWinSession& session, unsigned long window) {
  const std::string cmd = "DISPLAY=" + session.xDisplay() + " xdotool windowactivate " +
                          std::to_string(window) + " >/dev/null 2>&1";
  // Success means only that xdotool exited with 0. The focus reaches the workspace later, so
  // callers go on to wait for frontPid.
  return std::system(cmd.c_str()) == 0;
}

// Every test gets its own KWin and bus, so clients, focus and loaded scripts do not carry over
// from one test to the next.
class LinuxKWinWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"kwin_wayland", "dbus-daemon"}) {
      if (!testenv::findProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    session_ = std::make_unique<KWinSession>();
    ASSERT_TRUE(session_->ready()) << session_->why();
    // The KWinWorkspace constructor is given neither the bus address nor the runtime directory.
    // Both reach it through the environment, which must be set before a test builds a workspace.
    busEnv_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", session_->busAddress());
    runtimeEnv_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", session_->runtimeDir());
  }
  // Also runs after a SetUp that skipped or failed, when some pointers are still null; reset()
  // does nothing on those. The variables go before the session they point to.
  void TearDown() override {
    runtimeEnv_.reset();
    busEnv_.reset();
    session_.reset();
  }

  // Tests keep the result in a local variable, so the workspace is destroyed before TearDown ends
  // the session under it.
  std::unique_ptr<KWinWorkspace> workspace() {
    return std::make_unique<KWinWorkspace>(clock_, session_->xDisplay(), "/proc",
                                           std::vector<std::string>{kFixtureApps}, "C");
  }

  SteadyClock clock_;
  std::unique_ptr<KWinSession> session_;
  std::unique_ptr<ScopedEnv> busEnv_;
  std::unique_ptr<ScopedEnv> runtimeEnv_;
};

TEST_F(LinuxKWinWorkspace, FrontFollowsTheFocusAndRunningListsEveryClient) {
  for (const char* tool : {"weston-terminal", "weston-flower", "xcalc", "xdotool"}) {
    if (!testenv::findProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const pid_t terminal = session_->startClient({"weston-terminal"});
  const pid_t flower = session_->startClient({"weston-flower"});
  const pid_t calc = session_->startClient({"xcalc"});
  ASSERT_GT(terminal, 0);
  ASSERT_GT(flower, 0);
  ASSERT_GT(calc, 0);
  auto ws = workspace();
  const std::set<int32_t> expected = {terminal, flower, calc};
  // xcalc's pid comes from the X server: KWin reports 0 for it.
  EXPECT_TRUE(waitFor([&] { return pidsOf(ws->running()) == expected; }))
      << "running() has " << pidsOf(ws->running()).size() << " applications";
  for (const RunningApp& app : ws->running()) {
    EXPECT_EQ(app.policy, kRegular);
    EXPECT_TRUE(app.name.has_value()) << app.pid;
  }

  // Two activations in a row make sure the front moves: a workspace stuck on its first answer
  // could pass one of these waits but not both.
  ASSERT_TRUE(session_->activate(flower));
  EXPECT_TRUE(waitFor([&] { return frontPid(*ws) == flower; })) << frontPid(*ws);
  ASSERT_TRUE(session_->activate(terminal));
  EXPECT_TRUE(waitFor([&] { return frontPid(*ws) == terminal; })) << frontPid(*ws);

  unsigned long calcWindow = 0;
  ASSERT_TRUE(waitFor([&] { return (calcWindow = xWindowOfClass(*session_, "XCalc")) != 0; }));
  ASSERT_TRUE(xdotoolActivate(*session_, calcWindow));
  EXPECT_TRUE(waitFor([&] { return frontPid(*ws) == calc; })) << frontPid(*ws);
  const std::optional<RunningApp> front = ws->frontmost();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->policy, kRegular);
  EXPECT_FALSE(ws->sessionEnded());

  // A client that goes away leaves the list.
  session_->killClient(flower);
  const std::set<int32_t> left = {terminal, calc};
  EXPECT_TRUE(waitFor([&] { return pidsOf(ws->running()) == left; }));
}

// Runs two workspaces in one session that differ only in the X display, so any difference in their
// answers comes from being able to ask the X server.
TEST_F(LinuxKWinWorkspace, WithoutXDisplayAnX11WindowWithoutPidIsLeftOut) {
  for (const char* tool : {"weston-flower", "xcalc", "xdotool"}) {
    if (!testenv::findProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const pid_t flower = session_->startClient({"weston-flower"});
  const pid_t calc = session_->startClient({"xcalc"});
  KWinWorkspace ws(clock_, std::nullopt, "/proc", {kFixtureApps}, "C");
  KWinWorkspace withX(clock_, session_->xDisplay(), "/proc", {kFixtureApps}, "C");
  // Once the workspace that may ask the X server sees both, the other has
  // had the same windows reported.
  ASSERT_TRUE(waitFor([&] { return pidsOf(withX.running()) == std::set<int32_t>{flower, calc}; }));
  EXPECT_TRUE(waitFor([&] { return pidsOf(ws.running()) == std::set<int32_t>{flower}; }));
  // xcalc's window states no pid.
  unsigned long calcWindow = 0;
  ASSERT_TRUE(waitFor([&] { return (calcWindow = xWindowOfClass(*session_, "XCalc")) != 0; }));
  ASSERT_TRUE(xdotoolActivate(*session_, calcWindow));
  ASSERT_TRUE(waitFor([&] { return frontPid(withX) == calc; }));
  // withX has already seen calc in front, so an empty answer does not mean that the focus has yet
  // to move. ws must name nobody rather than stay with flower.
  EXPECT_FALSE(ws.frontmost().has_value());
}

TEST_F(LinuxKWinWorkspace, SessionEndsWhenKWinGoesAway) {
  if (!testenv::findProgram("weston-flower")) GTEST_SKIP() << "weston-flower is not installed";
  const pid_t flower = session_->startClient({"weston-flower"});
  auto ws = workspace();
  EXPECT_FALSE(ws->sessionEnded());
  // The workspace has to see KWin before its loss can count as an end, so the kill waits until a
  // window has been reported.
  ASSERT_TRUE(waitFor([&] { return pidsOf(ws->running()).count(flower) == 1; }));
  EXPECT_FALSE(ws->sessionEnded());

  session_->killKWin(SIGKILL);
  EXPECT_TRUE(waitFor([&] { return ws->sessionEnded(); }));
  // The last state still held flower; once the session has ended, old windows must not be given
  // out as current.
  EXPECT_FALSE(ws->frontmost().has_value());
  EXPECT_TRUE(ws->running().empty());
  EXPECT_TRUE(ws->sessionEnded());  // for good
}

TEST_F(LinuxKWinWorkspace, NoSessionEndsBeforeOneWasSeen) {
  // A bus on which no KWin ever ran.
  testenv::ScratchDir dir;
  testenv::PrivateBus empty(dir.path());
  ASSERT_FALSE(empty.address().empty());
  // Replaces the session's bus for this test only. It is declared after the bus it names and
  // before the workspace, so the workspace goes first at the end.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", empty.address());
  auto ws = workspace();
  EXPECT_FALSE(ws->frontmost().has_value());
  EXPECT_TRUE(ws->running().empty());
  EXPECT_FALSE(ws->sessionEnded());
  EXPECT_FALSE(ws->pluginName().has_value());
  // The runtime directory is still the session's, so this shows that no script file is left there
  // when there is no KWin to load it.
  EXPECT_EQ(scriptFiles(session_->runtimeDir()), 0U);
}

TEST_F(LinuxKWinWorkspace, ScriptIsUnloadedAndItsFileRemoved) {
  if (!testenv::findProgram("weston-flower")) GTEST_SKIP() << "weston-flower is not installed";
  const pid_t flower = session_->startClient({"weston-flower"});
  auto ws = workspace();
  ASSERT_TRUE(waitFor([&] { return pidsOf(ws->running()).count(flower) == 1; }));
  ASSERT_TRUE(ws->pluginName().has_value());
  // Copied because the workspace is gone by the time the name is needed again.
  const std::string name = *ws->pluginName();
  EXPECT_EQ(session_->isScriptLoaded(name), true);
  // KWin has read the file once the script reports.
  EXPECT_EQ(scriptFiles(session_->runtimeDir()), 0U);
  ws.reset();
  // Checked without waiting: the script must be unloaded by the time the destructor returns.
  EXPECT_EQ(session_->isScriptLoaded(name), false);
}

// A runtime directory others may write: KWin could be handed a script
// someone swapped in, so none is written or loaded, and that is said once.
TEST_F(LinuxKWinWorkspace, NoScriptInARuntimeDirectoryOthersMayWrite) {
  const std::string runtime = session_->runtimeDir();
  // Done before the workspace exists, so it meets the open mode from its first use.
  ASSERT_EQ(::chmod(runtime.c_str(), 0777), 0);
  auto ws = workspace();
  ::testing::internal::CaptureStderr();
  (void)ws->running();
  (void)ws->frontmost();
  // The capture spans both calls, and the comparison below is with the whole text, so a second
  // warning from frontmost() would fail it.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::chmod(runtime.c_str(), 0700);
  EXPECT_EQ(err, "wattwarden: " + runtime + " can be written by others (mode 0777); the KWin "
                 "script is not loaded, so the front application is not known\n");
  EXPECT_FALSE(ws->pluginName().has_value());
  EXPECT_EQ(scriptFiles(runtime), 0U);
}

// Sends a made-up state to each unique name on the bus, because the workspace does not tell its
// own. The one connection that answers with access denied is the workspace, and its list must not
// change.
TEST_F(LinuxKWinWorkspace, OnlyKWinMayReportWindows) {
  if (!testenv::findProgram("weston-flower")) GTEST_SKIP() << "weston-flower is not installed";
  const pid_t flower = session_->startClient({"weston-flower"});
  auto ws = workspace();
  ASSERT_TRUE(waitFor([&] { return pidsOf(ws->running()).count(flower) == 1; }));

  // Every connection of this process but the intruder's own: the workspace's is among them.
  BusClient intruder(session_->busAddress());
  ASSERT_TRUE(intruder);
  const char* self = nullptr;
  // The string belongs to the connection and is not freed, unlike the list of names below, which
  // the caller has to free.
  ASSERT_GE(sd_bus_get_unique_name(intruder.get(), &self), 0);
  char** names = nullptr;
  ASSERT_GE(sd_bus_list_names(intruder.get(), &names, nullptr), 0);
  const std::string forged =
      R"({"active": {"pid": 1, "resourceClass": "forged"}, "windows": [{"pid": 1}]})";
  struct Tally {
    int replies = 0;
    int denied = 0;
  } tally;
  // Without captures the lambda converts to the C callback that sd-bus takes, so the counts travel
  // through userdata.
  auto onReply = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
    auto* t = static_cast<Tally*>(userdata);
    ++t->replies;
    const sd_bus_error* e = sd_bus_message_get_error(m);
    if (e != nullptr && sd_bus_error_has_name(e, SD_BUS_ERROR_ACCESS_DENIED)) ++t->denied;
    return 0;
  };
  int sent = 0;
  for (char** n = names; n != nullptr && *n != nullptr; ++n) {
    const std::string name = *n;
    std::free(*n);
    // Well-known names are passed over because their owners are also listed under a unique name
    // and would get the call twice.
    if (name.empty() || name[0] != ':' || name == self) continue;
    // Asynchronous: the workspace answers only while it is called.
    if (sd_bus_call_method_async(intruder.get(), nullptr, name.c_str(), kKWinCallbackPath,
                                 kKWinCallbackInterface, kKWinCallbackMethod, onReply, &tally,
                                 "s", forged.c_str()) >= 0) {
      // Counts only calls that were really queued, as the wait below needs exactly one reply for
      // each.
      ++sent;
    }
  }
  std::free(names);
  ASSERT_GT(sent, 0);
  EXPECT_TRUE(waitFor([&] {
    // Both ends run on this thread: running() lets the workspace take the call and answer it, then
    // the inner loop reads the replies until none is waiting. Without either step the count would
    // not be reached.
    ws->running();
    while (sd_bus_process(intruder.get(), nullptr) > 0) {
    }
    return tally.replies == sent;
  }));
  const int denied = tally.denied;
  // Other connections may answer with other errors, which add to the replies but not to this
  // count.
  EXPECT_EQ(denied, 1);
  const std::vector<RunningApp> apps = ws->running();
  EXPECT_EQ(pidsOf(apps).count(1), 0U);
  // Finding flower still listed shows that the refused state did not clear the real one either.
  EXPECT_EQ(pidsOf(apps).count(flower), 1U);
  EXPECT_NE(frontPid(*ws), 1);
}

}  // namespace
}  // namespace ww::lnx
