// The GNOME Shell workspace against a real headless gnome-shell (43 here)
// with WattWarden's legacy extension enabled, native Wayland clients (foot,
// weston-terminal), windows brought to the front by the test-only driver
// extension; and the reading of the extension's facts.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gnome_session.h"
#include "linux_test_support.h"
#include "platform/clock.h"
#include "platform/linux/gnome_workspace.h"

namespace ww::lnx {
namespace {

using namespace std::chrono_literals;
using testenv::GnomeOptions;
using testenv::GnomeSession;
using testenv::ScopedEnv;

const std::string kApps = std::string(WW_FIXTURES) + "/gnome/applications";

class ManualClock : public Clock {
 public:
  TimePoint now() const override { return now_; }
  void sleepFor(Duration d) override { now_ += d; }

 private:
  TimePoint now_{std::chrono::hours(1)};
};

template <typename Cond>
bool eventually(Cond cond) {
  return testenv::gnome_detail::pollFor(cond, std::chrono::milliseconds(20000));
}

std::set<int32_t> pidsOf(const std::vector<RunningApp>& apps) {
  std::set<int32_t> pids;
  for (const RunningApp& a : apps) pids.insert(a.pid);
  return pids;
}

std::optional<int32_t> frontPid(GnomeWorkspace& ws) {
  const std::optional<RunningApp> app = ws.frontmost();
  if (!app) return std::nullopt;
  return app->pid;
}

std::optional<std::string> nameOf(const std::vector<RunningApp>& apps, int32_t pid) {
  for (const RunningApp& a : apps) {
    if (a.pid == pid) return a.name;
  }
  return std::nullopt;
}

#define START_SESSION(session)                               \
  if (!(session).ready()) GTEST_SKIP() << (session).why();   \
  ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", (session).busAddress())

bool clientsInstalled() {
  return testenv::gnome_detail::onPath("foot") &&
         testenv::gnome_detail::onPath("weston-terminal");
}

// ---- the extension's facts ----

TEST(GnomeExtensionFacts, UuidFollowsTheShellVersion) {
  const struct {
    const char* version;
    const char* uuid;
  } cases[] = {
      {"43.9", "wattwarden-legacy@wattwarden.org"},
      {"44.beta", "wattwarden-legacy@wattwarden.org"},
      {"3.38.4", "wattwarden-legacy@wattwarden.org"},
      {"45.0", "wattwarden@wattwarden.org"},
      {"46.rc", "wattwarden@wattwarden.org"},
      {"49", "wattwarden@wattwarden.org"},
      {"100.1", "wattwarden@wattwarden.org"},
      {"", "wattwarden@wattwarden.org"},
      {"unknown", "wattwarden@wattwarden.org"},
      {"999999999999.1", "wattwarden@wattwarden.org"},
  };
  for (const auto& c : cases) EXPECT_EQ(gnomeExtensionUuid(c.version), c.uuid) << c.version;
}

TEST(GnomeExtensionFacts, WindowOwnerPrefersTheShellsApplicationId) {
  // Rows as gnome-shell 43.9 reported them here (see gnome_session.h).
  const struct {
    int64_t pid;
    const char* appId;
    const char* wmClass;
    const char* wmInstance;
    std::optional<int32_t> ownerPid;
    const char* appClass;
    const char* instance;
  } cases[] = {
      {4457, "foot.desktop", "foot", "foot", 4457, "foot", "foot"},
      {4474, "debian-xterm.desktop", "XTerm", "xterm", 4474, "debian-xterm", "XTerm"},
      {4459, "", "org.freedesktop.weston.wayland-terminal",
       "org.freedesktop.weston.wayland-terminal", 4459, "org.freedesktop.weston.wayland-terminal",
       "org.freedesktop.weston.wayland-terminal"},
      {12, "org.gnome.Calculator", "gnome-calculator", "", 12, "org.gnome.Calculator",
       "gnome-calculator"},
      {0, "", "", "", std::nullopt, "", ""},
      {-1, ".desktop", "x", "y", std::nullopt, "x", "y"},
      {int64_t{1} << 40, "a.desktop", "", "", std::nullopt, "a", ""},
  };
  for (const auto& c : cases) {
    const WindowOwner owner = gnomeWindowOwner(c.pid, c.appId, c.wmClass, c.wmInstance);
    EXPECT_EQ(owner.pid, c.ownerPid) << c.pid;
    EXPECT_EQ(owner.appClass, c.appClass) << c.appId;
    EXPECT_EQ(owner.instance, c.instance) << c.appId;
    EXPECT_FALSE(owner.panel);
  }
}

// ---- without a shell ----

TEST(GnomeWorkspace, NothingAndNoNoticeWithoutAShellOnTheBus) {
  testenv::ScratchDir dir;
  testenv::PrivateBus bus(dir.path());
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
  ManualClock clock;
  GnomeWorkspace ws(clock, "/proc", {kApps}, "C");
  EXPECT_FALSE(ws.frontmost());
  EXPECT_TRUE(ws.running().empty());
  EXPECT_FALSE(ws.notice());
  EXPECT_FALSE(ws.sessionEnded());
}

TEST(GnomeWorkspace, NothingWithoutASessionBus) {
  testenv::ScratchDir dir;
  ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "none").string());
  ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", dir.path().string());
  ManualClock clock;
  GnomeWorkspace ws(clock, "/proc", {kApps}, "C");
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(ws.frontmost());
    EXPECT_TRUE(ws.running().empty());
    EXPECT_FALSE(ws.notice());
    EXPECT_FALSE(ws.sessionEnded());
    clock.sleepFor(2s);
  }
}

// ---- a real gnome-shell ----

TEST(GnomeWorkspace, FrontFollowsActivationAndRunningMatchesTheClients) {
  if (!clientsInstalled()) GTEST_SKIP() << "foot or weston-terminal is not installed";
  GnomeSession session;
  START_SESSION(session);
  ManualClock clock;  // never advanced: every update below arrives through Changed
  GnomeWorkspace ws(clock, "/proc", {kApps}, "C");
  EXPECT_FALSE(ws.frontmost()) << "the overview is open at start, nothing is focused";
  EXPECT_TRUE(ws.running().empty());

  const pid_t foot = session.startClient({"foot"});
  const pid_t weston = session.startClient({"weston-terminal"});
  ASSERT_TRUE(eventually([&] { return pidsOf(ws.running()) == std::set<int32_t>{foot, weston}; }))
      << "running() never held exactly the two clients";
  const std::vector<RunningApp> apps = ws.running();
  EXPECT_EQ(nameOf(apps, foot), "Foot Fixture") << "by the shell's application id";
  EXPECT_EQ(nameOf(apps, weston), "Weston Terminal Fixture") << "by the Wayland app id";
  for (const RunningApp& a : apps) EXPECT_EQ(a.policy, kRegular);

  for (const pid_t front : {foot, weston, foot}) {
    ASSERT_TRUE(session.activate(front));
    EXPECT_TRUE(eventually([&] { return frontPid(ws) == front; }))
        << "frontmost() did not follow the activation of " << front;
    const std::optional<RunningApp> app = ws.frontmost();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->policy, kRegular);
    EXPECT_EQ(app->name, front == foot ? "Foot Fixture" : "Weston Terminal Fixture");
  }
  EXPECT_FALSE(ws.notice());

  session.killClient(foot);
  EXPECT_TRUE(eventually([&] { return pidsOf(ws.running()) == std::set<int32_t>{weston}; }))
      << "a closed client stayed in running()";
  EXPECT_TRUE(eventually([&] { return frontPid(ws) != foot; }));
  EXPECT_FALSE(ws.sessionEnded());
}

TEST(GnomeWorkspace, NoticeNamesTheExtensionWhileItIsNotEnabled) {
  if (!clientsInstalled()) GTEST_SKIP() << "foot or weston-terminal is not installed";
  GnomeSession session(GnomeOptions{.windowsExtension = false});
  START_SESSION(session);
  const pid_t foot = session.startClient({"foot"});
  ASSERT_TRUE(eventually([&] { return session.activate(foot); })) << "foot never mapped a window";

  ManualClock clock;
  GnomeWorkspace ws(clock, "/proc", {kApps}, "C");
  EXPECT_FALSE(ws.frontmost());
  EXPECT_TRUE(ws.running().empty());
  EXPECT_EQ(ws.notice(),
            "the WattWarden GNOME Shell extension is not enabled, so the front application is "
            "unknown (gnome-extensions enable wattwarden-legacy@wattwarden.org)");
  EXPECT_FALSE(ws.sessionEnded());

  // Enabled later, it is found at the next look, a few seconds on.
  session.setWindowsExtension(true);
  clock.sleepFor(3s);
  EXPECT_TRUE(eventually([&] {
    clock.sleepFor(3s);
    return frontPid(ws) == foot;
  })) << "the extension enabled later was never read";
  EXPECT_FALSE(ws.notice());
  EXPECT_EQ(pidsOf(ws.running()), std::set<int32_t>{foot});

  // Disabled again: it says so on its way out, no waiting needed.
  session.setWindowsExtension(false);
  EXPECT_TRUE(eventually([&] { return ws.notice().has_value(); }))
      << "disabling the extension went unnoticed";
  EXPECT_FALSE(ws.frontmost());
  EXPECT_TRUE(ws.running().empty());
}

TEST(GnomeWorkspace, SessionEndsWhenTheShellIsKilledAndStaysEnded) {
  if (!clientsInstalled()) GTEST_SKIP() << "foot or weston-terminal is not installed";
  GnomeSession session;
  START_SESSION(session);
  ManualClock clock;
  GnomeWorkspace ws(clock, "/proc", {kApps}, "C");
  const pid_t weston = session.startClient({"weston-terminal"});
  ASSERT_TRUE(eventually([&] { return session.activate(weston); }));
  ASSERT_TRUE(eventually([&] { return frontPid(ws) == weston; }));
  EXPECT_FALSE(ws.sessionEnded());

  session.killShell(SIGKILL);
  EXPECT_TRUE(eventually([&] { return ws.sessionEnded(); }));
  EXPECT_FALSE(ws.frontmost());
  EXPECT_TRUE(ws.running().empty());
  EXPECT_FALSE(ws.notice());

  // A new shell on the same bus does not bring the ended session back.
  ASSERT_TRUE(session.restart()) << session.why();
  clock.sleepFor(5s);
  EXPECT_TRUE(ws.sessionEnded());
  EXPECT_FALSE(ws.frontmost());
  EXPECT_TRUE(ws.running().empty());
}

TEST(GnomeWorkspace, AShellThatComesAfterTheFirstLookIsFollowed) {
  if (!clientsInstalled()) GTEST_SKIP() << "foot or weston-terminal is not installed";
  GnomeSession session;
  START_SESSION(session);
  session.killShell(SIGTERM);
  ManualClock clock;
  GnomeWorkspace ws(clock, "/proc", {kApps}, "C");
  EXPECT_FALSE(ws.frontmost());
  EXPECT_FALSE(ws.notice());
  EXPECT_FALSE(ws.sessionEnded()) << "no shell was ever seen";

  ASSERT_TRUE(session.restart()) << session.why();
  const pid_t foot = session.startClient({"foot"});
  ASSERT_TRUE(eventually([&] { return session.activate(foot); }));
  EXPECT_TRUE(eventually([&] { return frontPid(ws) == foot; }));
  EXPECT_EQ(pidsOf(ws.running()), std::set<int32_t>{foot});
  EXPECT_FALSE(ws.sessionEnded());
}

}  // namespace
}  // namespace ww::lnx
