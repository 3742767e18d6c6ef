// The GNOME Shell workspace against a real headless gnome-shell (43 here)
// with WattWarden's legacy extension enabled, native Wayland clients (foot,
// weston-terminal), windows brought to the front by the test-only driver
// extension; and the reading of the extension's facts.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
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
#include "platform/linux/desktop/gnome_workspace.h"

namespace ww::lnx {
namespace {

using namespace std::chrono_literals;
using testenv::GnomeOptions;
using testenv::GnomeSession;
using testenv::ScopedEnv;

// The fixture entries carry names such as "Foot Fixture", so a name from the machine's own desktop
// entries would not pass for one read from here.
const std::string kApps = std::string(WW_FIXTURES) + "/gnome/applications";

// Time for the workspace stands still until a test moves it with sleepFor(), which returns at
// once. That lets a test decide whether a retry is due without waiting for it, and show that an
// update came without any time passing.
class ManualClock : public Clock {
 public:
  TimePoint now() const override { return now_; }
  void sleepFor(Duration d) override { now_ += d; }

 private:
  TimePoint now_{std::chrono::hours(1)};
};

// Waits up to 20 seconds of real time for the condition. A ManualClock does not move meanwhile, so
// a condition that depends on the workspace's own retry delay has to advance that clock itself.
template <typename Cond>
bool eventually(Cond cond) {
  return testenv::gnome_detail::pollFor(cond, std::chrono::milliseconds(20000));
}

// A set lets a test compare for exactly these processes whatever their order. Duplicates vanish in
// it, so a test about duplicates has to look at the vector.
std::set<int32_t> pidsOf(const std::vector<RunningApp>& apps) {
  std::set<int32_t> pids;
  for (const RunningApp& a : apps) pids.insert(a.pid);
  return pids;
}

// The front is asked for once and kept: a second call could take in a new event and answer for
// another application.
std::optional<int32_t> frontPid(GnomeWorkspace& ws) {
  const std::optional<RunningApp> app = ws.frontmost();
  if (!app) return std::nullopt;
  return app->pid;
}

// Returns nullopt both for a pid that is not in the list and for an application without a name.
std::optional<std::string> nameOf(const std::vector<RunningApp>& apps, int32_t pid) {
  for (const RunningApp& a : apps) {
    if (a.pid == pid) return a.name;
  }
  return std::nullopt;
}

// This is a macro because GTEST_SKIP returns from the function it stands in, and because busEnv
// has to live until the test ends. Use it after the session is declared and before a
// GnomeWorkspace is made, so that the workspace finds the session's bus. It declares a variable,
// so it fits once into a scope.
#define START_SESSION(session)                               \
  if (!(session).ready()) GTEST_SKIP() << (session).why();   \
  ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", (session).busAddress())

// The tests against a real shell start one or both of these programs; without them they are
// skipped, not failed.
bool clientsInstalled() {
  return testenv::gnome_detail::onPath("foot") &&
         testenv::gnome_detail::onPath("weston-terminal");
}

// ---- the extension's facts ----

TEST(GnomeExtensionFacts, UuidFollowsTheShellVersion) {
  // Major versions below 45 get the legacy extension, and 45 and up the module one. The row
  // "100.1" needs a comparison as numbers, since as text "100" sorts before "45". An empty,
  // unreadable or overlong version counts as a new shell.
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
    // Wider than the 32-bit pid in the result, so that a value that does not fit can be passed in.
    // The row with 1 << 40 expects no pid at all; cutting it down to 32 bits would give 0.
    int64_t pid;
    const char* appId;
    const char* wmClass;
    const char* wmInstance;
    std::optional<int32_t> ownerPid;
    // With an application id, its name without ".desktop" becomes the class and the window's class
    // moves to the instance: "debian-xterm.desktop" with "XTerm" and "xterm" gives "debian-xterm"
    // and "XTerm". Without one, class and instance stay as the window has them. An id of just
    // ".desktop" leaves nothing after the cut and is treated like none.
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
    // None of these rows may come out as a panel, not even those without a usable pid.
    EXPECT_FALSE(owner.panel);
  }
}

// ---- without a shell ----

TEST(GnomeWorkspace, NothingAndNoNoticeWithoutAShellOnTheBus) {
  testenv::ScratchDir dir;
  testenv::PrivateBus bus(dir.path());
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  // Set before the workspace is made, so that it meets the private bus and not that of the desktop
  // the test may be running in.
  ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
  ManualClock clock;
  GnomeWorkspace ws(clock, "/proc", {kApps}, "C");
  EXPECT_FALSE(ws.frontmost());
  EXPECT_TRUE(ws.running().empty());
  // With no shell there is nothing to enable the extension in, so the user gets no advice. Nor has
  // a session ended, as none was ever seen.
  EXPECT_FALSE(ws.notice());
  EXPECT_FALSE(ws.sessionEnded());
}

TEST(GnomeWorkspace, NothingWithoutASessionBus) {
  testenv::ScratchDir dir;
  ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "none").string());
  // A login session usually keeps a bus socket in its runtime directory. Pointing the variable at
  // the empty scratch directory keeps a fallback from finding a real bus.
  ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", dir.path().string());
  ManualClock clock;
  GnomeWorkspace ws(clock, "/proc", {kApps}, "C");
  // Three looks, two seconds of manual time apart, so that later attempts to connect fail too and
  // the answers must stay the same.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(ws.frontmost());
    EXPECT_TRUE(ws.running().empty());
    EXPECT_FALSE(ws.notice());
    EXPECT_FALSE(ws.sessionEnded());
    clock.sleepFor(2s);
  }
}

// ---- a stand-in shell with odd answers ----

// A process of the test's own that owns org.gnome.Shell on a private bus,
// answers ShellVersion, and, unless `reply` is empty, GetWindows with the
// reply written by `reply` (into a message of the signature `signature`).
class StandInShell {
 public:
  using Writer = int (*)(sd_bus_message*);

  // The child never leaves this constructor: it serves until it is killed and then ends through
  // _exit, which skips the test program's own exit handlers. It works on a copy of the parent's
  // memory taken at the fork, so whatever the writer reads must be set before the object is made.
  StandInShell(const std::string& address, const char* version, const char* signature,
               Writer reply)
      : version_(version), reply_(reply) {
    // The parent returns both after a good fork and after a failed one. In the second case pid_ is
    // -1, and the test notices when the bus name does not appear.
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::_exit(serve(address, signature));
  }
  // The check matters beyond tidiness: kill() with 0 would signal the test's own process group,
  // and with -1 every process it may signal. Waiting for the child afterwards leaves no zombie.
  ~StandInShell() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and reap the same pid a second time, when it may already belong to another
  // process.
  StandInShell(const StandInShell&) = delete;
  StandInShell& operator=(const StandInShell&) = delete;

 private:
  // Runs in the child and returns just on failure. Each step that can fail has its own number,
  // which becomes the child's exit status.
  int serve(const std::string& address, const char* signature) {
    sd_bus* bus = nullptr;
    // The address is set by hand, so the child does not depend on the environment. Marking the
    // connection as a bus client makes sd-bus say hello to the daemon, without which it could not
    // own a name.
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
      return 2;
    }
    // sd-bus keeps a pointer to a table instead of copying it. Both tables can live on this stack
    // frame because the loop below runs inside it.
    const sd_bus_vtable shell[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("ShellVersion", "s", &StandInShell::version, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_VTABLE_END,
    };
    const sd_bus_vtable windows[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetWindows", "", signature, &StandInShell::getWindows, 0),
        SD_BUS_SIGNAL("Changed", "", 0),
        SD_BUS_VTABLE_END,
    };
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/gnome/Shell", "org.gnome.Shell", shell,
                                 this) < 0) {
      return 3;
    }
    if (reply_ != nullptr &&
        sd_bus_add_object_vtable(bus, nullptr, "/org/wattwarden/WattWarden/Windows",
                                 "org.wattwarden.WattWarden.Windows1", windows, this) < 0) {
      return 4;
    }
    // The name comes last on purpose: tests wait for its owner, and once it has one the objects
    // are already in place. Asked for earlier, a workspace could reach a shell without its windows
    // object.
    if (sd_bus_request_name(bus, "org.gnome.Shell", 0) < 0) return 5;
    for (;;) {
      // A positive result means something was handled and more may be queued, so the loop goes
      // round at once. It sleeps, without a time limit, when the result is 0.
      const int r = sd_bus_process(bus, nullptr);
      if (r < 0) return 6;
      if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 7;
    }
  }

  static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                     void* userdata, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", static_cast<StandInShell*>(userdata)->version_);
  }

  // The writer fills the reply's body and the message goes out on the bus it was made for, hence
  // the null bus. The unref runs on each path and accepts a null reply. A negative result makes
  // sd-bus answer the caller with an error.
  static int getWindows(sd_bus_message* call, void* userdata, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = static_cast<StandInShell*>(userdata)->reply_(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  const char* version_;
  // A plain function pointer, so a lambda passed here cannot capture anything.
  Writer reply_;
  pid_t pid_ = -1;
};

TEST(GnomeWorkspace, WindowsWithoutAPidAreLeftOut) {
  testenv::ScratchDir dir;
  testenv::PrivateBus bus(dir.path());
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
  const int32_t self = ::getpid();
  // Static, because the writer cannot capture a local variable. It is set before the fork so that
  // the child's copy has it; calling getpid() in the writer would give the child's own pid.
  static int32_t selfPid;
  selfPid = self;
  // Pids the shell cannot have: none, negative, the focus without one.
  StandInShell shell(bus.address(), "43.9", "(isss)a(isss)", [](sd_bus_message* m) {
    // The first four values are the focus, here without a pid. The 4 is the length of the array,
    // and its rows have the pids -7, 0 and twice this process.
    return sd_bus_message_append(m, "(isss)a(isss)", 0, "", "", "", 4, -7, "a.desktop", "", "",
                                 0, "", "b", "b", selfPid, "", "org.example.Odd", "odd",
                                 selfPid, "", "org.example.Odd", "odd");
  });
  testenv::gnome_detail::Bus probe(bus.address());
  // The child starts on its own time. The workspace is made only once the name has an owner, or
  // its first look could find no shell.
  ASSERT_TRUE(eventually([&] { return probe.hasOwner("org.gnome.Shell"); }));
  ManualClock clock;
  GnomeWorkspace ws(clock, "/proc", {kApps}, "C");
  EXPECT_FALSE(ws.frontmost()) << "a focus without a pid";
  const std::vector<RunningApp> apps = ws.running();
  ASSERT_EQ(apps.size(), 1u) << "only the one process with a pid, once";
  EXPECT_EQ(apps[0].pid, self);
  // No application id came with the window and its class has no fixture entry, so the class itself
  // serves as the name.
  EXPECT_EQ(apps[0].name, "org.example.Odd");
  EXPECT_FALSE(ws.notice());
  EXPECT_FALSE(ws.sessionEnded());
}

TEST(GnomeWorkspace, AnotherReplyShapeIsNotTakenAsWindows) {
  testenv::ScratchDir dir;
  testenv::PrivateBus bus(dir.path());
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // The focus in front of the array is missing from this reply. Its one row looks like a proper
  // window of pid 1, so a reader that took whatever it could parse would report it.
  StandInShell shell(bus.address(), "47.0", "a(isss)", [](sd_bus_message* m) {
    return sd_bus_message_append(m, "a(isss)", 1, 1, "x.desktop", "x", "x");
  });
  testenv::gnome_detail::Bus probe(bus.address());
  ASSERT_TRUE(eventually([&] { return probe.hasOwner("org.gnome.Shell"); }));
  ManualClock clock;
  GnomeWorkspace ws(clock, "/proc", {kApps}, "C");
  EXPECT_FALSE(ws.frontmost());
  EXPECT_TRUE(ws.running().empty());
  EXPECT_FALSE(ws.notice()) << "an object is there, only not the one this program reads";
}

TEST(GnomeWorkspace, NoticeNamesTheModuleExtensionOnGnome45AndLater) {
  testenv::ScratchDir dir;
  testenv::PrivateBus bus(dir.path());
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // With a null writer the windows object is not exported, and the empty signature goes unused.
  StandInShell shell(bus.address(), "46.2", "", nullptr);
  testenv::gnome_detail::Bus probe(bus.address());
  ASSERT_TRUE(eventually([&] { return probe.hasOwner("org.gnome.Shell"); }));
  ManualClock clock;
  GnomeWorkspace ws(clock, "/proc", {kApps}, "C");
  EXPECT_FALSE(ws.frontmost());
  EXPECT_EQ(ws.notice(),
            "the WattWarden GNOME Shell extension is not enabled, so the front application is "
            "unknown (gnome-extensions enable wattwarden@wattwarden.org)");
}

// ---- a real gnome-shell ----

TEST(GnomeWorkspace, FrontFollowsActivationAndRunningMatchesTheClients) {
  if (!clientsInstalled()) GTEST_SKIP() << "foot or weston-terminal is not installed";
  GnomeSession session;
  START_SESSION(session);
  // The workspace never polls: every update below arrives through Changed.
  // The clock moves on a second per look only so that a call the loaded
  // machine let time out is tried again, as it would be in real time.
  ManualClock clock;
  GnomeWorkspace ws(clock, "/proc", {kApps}, "C");
  // Hides the function of the same name and moves the clock one second at each try. The call
  // inside is written with its full namespace because the plain name would mean this lambda.
  const auto eventually = [&clock](auto cond) {
    return ::ww::lnx::eventually([&] {
      clock.sleepFor(std::chrono::seconds(1));
      return cond();
    });
  };
  EXPECT_FALSE(ws.frontmost()) << "the overview is open at start, nothing is focused";
  EXPECT_TRUE(ws.running().empty());

  const pid_t foot = session.startClient({"foot"});
  const pid_t weston = session.startClient({"weston-terminal"});
  // Equal sets mean both clients and nothing else, so a shell process that slipped into the list
  // would fail here.
  ASSERT_TRUE(eventually([&] { return pidsOf(ws.running()) == std::set<int32_t>{foot, weston}; }))
      << "running() never held exactly the two clients";
  const std::vector<RunningApp> apps = ws.running();
  EXPECT_EQ(nameOf(apps, foot), "Foot Fixture") << "by the shell's application id";
  EXPECT_EQ(nameOf(apps, weston), "Weston Terminal Fixture") << "by the Wayland app id";
  for (const RunningApp& a : apps) EXPECT_EQ(a.policy, kRegular);

  // The shell gives the focus to a window when it first shows it, which can
  // come after an activation made while the window was still being set up;
  // so each activation is made again until the front is the one asked for.
  for (const pid_t front : {foot, weston, foot}) {
    // The front is looked at only after the driver accepted the activation. Foot comes twice in
    // the list, so the front also has to return to an application that had it before.
    EXPECT_TRUE(eventually([&] { return session.activate(front) && frontPid(ws) == front; }))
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
  // The test leaves open whether the shell moves the focus to the other window or to none; it must
  // just not stay with the killed client.
  EXPECT_TRUE(eventually([&] { return frontPid(ws) != foot; }));
  EXPECT_FALSE(ws.sessionEnded());
}

TEST(GnomeWorkspace, NoticeNamesTheExtensionWhileItIsNotEnabled) {
  if (!clientsInstalled()) GTEST_SKIP() << "foot or weston-terminal is not installed";
  GnomeSession session(GnomeOptions{.windowsExtension = false});
  START_SESSION(session);
  const pid_t foot = session.startClient({"foot"});
  // The driver extension works without the windows extension, so a successful activation shows
  // that a window exists which the workspace below must not know about.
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
  // No object was there at the first look, so the workspace asks again only after some time by its
  // clock. The loop moves on by another three seconds at each try, as the shell may need a while
  // to load the extension.
  clock.sleepFor(3s);
  EXPECT_TRUE(eventually([&] {
    clock.sleepFor(3s);
    return frontPid(ws) == foot;
  })) << "the extension enabled later was never read";
  EXPECT_FALSE(ws.notice());
  EXPECT_EQ(pidsOf(ws.running()), std::set<int32_t>{foot});

  // Disabled again: it says so on its way out, no waiting needed.
  session.setWindowsExtension(false);
  // The clock stands still here, so the news has to come over the bus; a check that waits for time
  // to pass would never be due.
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
  // The workspace must have followed the shell before the kill, because a session that was never
  // seen cannot end.
  ASSERT_TRUE(eventually([&] { return frontPid(ws) == weston; }));
  EXPECT_FALSE(ws.sessionEnded());

  // A process ended by SIGKILL runs no cleanup, so the workspace has to learn of the end without a
  // farewell from the extension.
  session.killShell(SIGKILL);
  EXPECT_TRUE(eventually([&] { return ws.sessionEnded(); }));
  EXPECT_FALSE(ws.frontmost());
  EXPECT_TRUE(ws.running().empty());
  EXPECT_FALSE(ws.notice());

  // A new shell on the same bus does not bring the ended session back.
  ASSERT_TRUE(session.restart()) << session.why();
  // Longer than the three seconds that are enough for a new look elsewhere in these tests, so a
  // workspace willing to start over would have had its chance.
  clock.sleepFor(5s);
  EXPECT_TRUE(ws.sessionEnded());
  EXPECT_FALSE(ws.frontmost());
  EXPECT_TRUE(ws.running().empty());
}

TEST(GnomeWorkspace, AShellThatComesAfterTheFirstLookIsFollowed) {
  if (!clientsInstalled()) GTEST_SKIP() << "foot or weston-terminal is not installed";
  GnomeSession session;
  START_SESSION(session);
  // The shell goes before the workspace is made while the bus stays up, so the first look finds a
  // bus without a shell.
  session.killShell(SIGTERM);
  ManualClock clock;
  GnomeWorkspace ws(clock, "/proc", {kApps}, "C");
  EXPECT_FALSE(ws.frontmost());
  EXPECT_FALSE(ws.notice());
  EXPECT_FALSE(ws.sessionEnded()) << "no shell was ever seen";

  ASSERT_TRUE(session.restart()) << session.why();
  const pid_t foot = session.startClient({"foot"});
  ASSERT_TRUE(eventually([&] { return session.activate(foot); }));
  // The clock is not advanced, so the new shell has to be picked up from what arrives on the bus.
  EXPECT_TRUE(eventually([&] { return frontPid(ws) == foot; }));
  EXPECT_EQ(pidsOf(ws.running()), std::set<int32_t>{foot});
  EXPECT_FALSE(ws.sessionEnded());
}

}  // namespace
}  // namespace ww::lnx
