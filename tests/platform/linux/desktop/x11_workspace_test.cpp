// The X11 workspace against a private Xvfb server: the test plays the
// window manager (it sets _NET_CLIENT_LIST and _NET_ACTIVE_WINDOW on the
// root window) and forked child processes own the client windows.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux_test_support.h"
#include "xvfb_server.h"
#include "platform/clock.h"
#include "platform/linux/desktop/x11_workspace.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testenv::ScopedEnv;
using testenv::XvfbServer;

const std::string kFixtureApps = std::string(WW_FIXTURES) + "/applications";
constexpr int kWaitMs = 20000;  // generous: the machine is shared

bool xvfbInstalled() { return testenv::findProgram("Xvfb").has_value(); }

// Bounded by kWaitMs, so a child that never reports makes the test fail instead of hanging it.
bool readAll(int fd, void* out, size_t size) { return testenv::readAll(fd, out, size, kWaitMs); }

// Describes one window a child is to create. The class strings are always written, while the pid
// and type properties are set only if given, so a window can also lack them.
struct WindowSpec {
  std::string instance;
  std::string wmClass;
  std::optional<uint32_t> claimedPid;  // a _NET_WM_PID, true or not
  std::optional<std::string> type = std::nullopt;  // a _NET_WM_WINDOW_TYPE_* atom name
};

// The 0 is only_if_exists: the server creates the atom if it is new. A failed request gives
// XCB_ATOM_NONE. The reply is allocated by xcb and must be freed here, and free accepts null.
xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t atom = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return atom;
}

// A child process with its own X connection and windows; it reports their
// ids once the server has them, then waits to be killed.
class ClientProcess {
 public:
  // Forks the child and waits for the window ids it sends through a pipe. If the pipe, the fork or
  // the child fails, windows_ stays empty and ready() is false, so a test must check ready()
  // before it calls window().
  ClientProcess(const std::string& display, const std::vector<WindowSpec>& specs) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    // The child is killed by the kernel if its parent dies, so it cannot linger after a crashed
    // test. It leaves through _exit, since an ordinary return would run the rest of the test and
    // its destructors a second time in this process.
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(fds[0]);
      ::_exit(runChild(display, specs, fds[1]));
    }
    ::close(fds[1]);
    // The size is known beforehand, 4 bytes for each window, so two windows are 8 bytes. The ids
    // are taken over only when all of them arrived.
    std::vector<uint32_t> ids(specs.size());
    if (pid_ > 0 && readAll(fds[0], ids.data(), ids.size() * sizeof(uint32_t))) windows_ = ids;
    ::close(fds[0]);
  }
  // The child never ends by itself once it is ready. Killing it also closes its X connection, and
  // the server then destroys its windows.
  ~ClientProcess() { testenv::reap(pid_, SIGKILL); }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  int32_t pid() const { return static_cast<int32_t>(pid_); }
  bool ready() const { return !windows_.empty(); }
  xcb_window_t window(size_t i) const { return windows_.at(i); }

 private:
  // Runs in the forked child and returns only on failure, with the value used as exit status. The
  // connection is opened after the fork, so the server sees the child and not the test program as
  // the owner of the windows.
  static int runChild(const std::string& display, const std::vector<WindowSpec>& specs, int out) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c) != 0) return 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::string pidName = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(pidName.size()), pidName.c_str()), nullptr);
    if (atom == nullptr) return 1;
    std::vector<uint32_t> ids;
    for (const WindowSpec& s : specs) {
      // The id is chosen on the client's side, from the range the server gave this connection.
      // That is why it can be used in requests at once, without waiting for a reply.
      const xcb_window_t w = xcb_generate_id(c);
      xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 10, 10, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
      // WM_CLASS is two strings, each ended by a NUL, as in "viewer\0Viewer\0". The NULs are part
      // of the value, so the length comes from size().
      const std::string cls = s.instance + '\0' + s.wmClass + '\0';
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(cls.size()), cls.data());
      // The server stores whatever is written here without checking it, which lets a test claim
      // the pid of another process.
      if (s.claimedPid) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom->atom, XCB_ATOM_CARDINAL, 32, 1,
                            &*s.claimedPid);
      }
      // Both the property and its value are atoms, so two names have to be looked up. The windows
      // are never mapped: the properties alone are what the tests need.
      if (s.type) {
        const xcb_atom_t type = internAtom(c, *s.type);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, internAtom(c, "_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &type);
      }
      ids.push_back(w);
    }
    std::free(atom);
    // A round trip: the server has handled everything above.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const size_t bytes = ids.size() * sizeof(uint32_t);
    // Sent only after the round trip, so the parent never learns an id before the server has the
    // window. A short write counts as failure.
    if (::write(out, ids.data(), bytes) != static_cast<ssize_t>(bytes)) return 1;
    ::close(out);
    // The windows live only as long as this connection, so the process must stay. pause returns
    // after a handled signal, hence the loop.
    for (;;) ::pause();
  }

  pid_t pid_ = -1;
  std::vector<uint32_t> windows_;
};

// The window manager's side: the root window properties the workspace reads.
class FakeWindowManager {
 public:
  // Connects like any other client and looks up the EWMH atoms. ok_ becomes true only when both
  // steps worked, and the setters need it, because they use ewmh_.
  explicit FakeWindowManager(const std::string& display) {
    c_ = xcb_connect(display.c_str(), &screen_);
    if (xcb_connection_has_error(c_) != 0) return;
    ok_ = xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(c_, &ewmh_), nullptr) != 0;
  }
  ~FakeWindowManager() {
    // The EWMH data exists only after a successful start, but the connection object must be
    // released in either case: xcb_connect returns one even when it fails.
    if (ok_) xcb_ewmh_connection_wipe(&ewmh_);
    xcb_disconnect(c_);
  }
  FakeWindowManager(const FakeWindowManager&) = delete;
  FakeWindowManager& operator=(const FakeWindowManager&) = delete;

  bool ok() const { return ok_; }
  // Taken by value because the xcb call wants a pointer to non-const data. An empty list is
  // allowed and leaves the property present with no windows in it.
  void setClientList(std::vector<xcb_window_t> windows) {
    xcb_ewmh_set_client_list(&ewmh_, screen_, static_cast<uint32_t>(windows.size()),
                             windows.data());
    sync();
  }
  void setActive(xcb_window_t w) {
    xcb_ewmh_set_active_window(&ewmh_, screen_, w);
    sync();
  }
  // Differs from setActive(XCB_WINDOW_NONE), which leaves the property in place with the value 0.
  // Here the property itself is gone.
  void removeActive() {
    xcb_delete_property(c_, ewmh_.screens[screen_]->root, ewmh_._NET_ACTIVE_WINDOW);
    sync();
  }
  // Any client may change another's window properties.
  void setClass(xcb_window_t w, const std::string& instance, const std::string& wmClass) {
    const std::string value = instance + '\0' + wmClass + '\0';
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(value.size()), value.data());
    sync();
  }
  // Replaces the window's type list with the dock type alone. The atom is copied to a local
  // because the call takes a pointer to an array of types.
  void makeDock(xcb_window_t w) {
    xcb_atom_t dock = ewmh_._NET_WM_WINDOW_TYPE_DOCK;
    xcb_ewmh_set_wm_window_type(&ewmh_, w, 1, &dock);
    sync();
  }
  // Whether the server still has the window.
  bool exists(xcb_window_t w) {
    xcb_get_window_attributes_reply_t* r =
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    std::free(r);
    return r != nullptr;
  }

 private:
  // Once this returns, every other client sees the change.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_ = nullptr;
  int screen_ = 0;
  xcb_ewmh_connection_t ewmh_{};
  bool ok_ = false;
};

// Time moves only when a test calls sleepFor, which returns at once. Waits of seconds cost
// nothing, and the time between two calls is exact.
class ManualClock : public Clock {
 public:
  TimePoint now() const override { return t_; }
  void sleepFor(Duration d) override { t_ += d; }

 private:
  TimePoint t_{1h};
};

// The children are forked without an exec, so their executable is this test program too. Its
// directory is therefore the appDir expected for each of them.
std::string ownBuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

// An X window id no client owns: the client part of an id names a client
// slot, and a fresh server has only a handful.
constexpr xcb_window_t kOwnerlessWindow = 0x1fe00001;

class LinuxX11Workspace : public ::testing::Test {
 protected:
  // One server and one window manager serve the whole suite. server_ stays null without Xvfb, and
  // wm_ stays null when the server did not start.
  static void SetUpTestSuite() {
    if (!xvfbInstalled()) return;
    server_ = new XvfbServer();
    if (server_->running()) wm_ = new FakeWindowManager(server_->display());
  }
  // The window manager's connection is closed before the server it belongs to is stopped.
  static void TearDownTestSuite() {
    delete wm_;
    wm_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  // The order matters: server_ may be used only after the skip, and wm_ only after the server is
  // known to run, since each is null otherwise. Both checks are fatal, so the test body is not
  // entered after a failure.
  void SetUp() override {
    if (!xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed: no X server to test against";
    ASSERT_TRUE(server_->running()) << "Xvfb did not start";
    ASSERT_TRUE(wm_->ok());
  }
  // Each call gives a new workspace that has learned nothing yet. The root window's properties, in
  // contrast, are left over from the test before, so each test sets those it relies on.
  std::unique_ptr<X11Workspace> workspace() {
    return std::make_unique<X11Workspace>(clock_, server_->display(), "/proc",
                                          std::vector<std::string>{kFixtureApps}, "");
  }

  static XvfbServer* server_;
  static FakeWindowManager* wm_;
  ManualClock clock_;
};
XvfbServer* LinuxX11Workspace::server_ = nullptr;
FakeWindowManager* LinuxX11Workspace::wm_ = nullptr;

TEST_F(LinuxX11Workspace, FrontmostIsTheProcessBehindTheActiveWindowWhateverItClaims) {
  struct Case {
    const char* what;
    std::optional<uint32_t> claimedPid;
  };
  // With this server the pid must come from the connection that owns the window. The claims range
  // from none at all to a real but wrong process.
  const std::vector<Case> cases = {
      {"no claim", std::nullopt},
      {"claims init", 1U},
      {"claims the test process", static_cast<uint32_t>(::getpid())},
      {"claims a pid that cannot exist", 0xFFFFFFF0U},
  };
  // Shared by the cases on purpose: each has a new process, so an answer kept from the case before
  // would show up as a wrong pid.
  auto ws = workspace();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ClientProcess client(server_->display(), {{"fancyterm", "FancyTerm-X", c.claimedPid}});
    ASSERT_TRUE(client.ready());
    wm_->setClientList({client.window(0)});
    wm_->setActive(client.window(0));
    const std::optional<RunningApp> front = ws->frontmost();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->pid, client.pid());
    EXPECT_EQ(front->name, "Fancy Terminal");
    EXPECT_EQ(front->policy, kRegular);
    EXPECT_EQ(front->appDir, ownBuildDir());
  }
}

TEST_F(LinuxX11Workspace, NamesComeFromDesktopEntriesElseTheClass) {
  struct Case {
    WindowSpec window;
    std::optional<std::string> name;
  };
  // The comments name what matches each entry. In the odd row the control character becomes a
  // space and the invalid byte the replacement character U+FFFD. That literal is split in two
  // because the C of "Class" is a hex digit and would otherwise be read as part of \x01. An empty
  // class gives no name at all, not an empty one.
  const std::vector<Case> cases = {
      {{"fancyterm", "FancyTerm-X", {}}, "Fancy Terminal"},     // StartupWMClass
      {{"crx_notes", "Browser", {}}, "Notes (web)"},            // StartupWMClass = instance
      {{"viewer", "Viewer", {}}, "Picture Viewer"},             // org.example.Viewer.desktop
      {{"main", "LEDGER", {}}, "Ledger Book"},                  // ledger.desktop
      {{"mystery", "Mystery-App", {}}, "Mystery-App"},          // no entry: the class
      {{"odd", "Bad\x01" "Class\xff", {}}, "Bad Class\xEF\xBF\xBD"},  // made fit to show
      {{"noclass", "", {}}, std::nullopt},
  };
  std::vector<WindowSpec> specs;
  for (const Case& c : cases) specs.push_back(c.window);
  // All the windows belong to one process, so the name has to follow the active window. A name
  // remembered for the pid would fail from the second case on.
  const ClientProcess client(server_->display(), specs);
  ASSERT_TRUE(client.ready());
  auto ws = workspace();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].window.wmClass);
    wm_->setActive(client.window(i));
    const std::optional<RunningApp> front = ws->frontmost();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->name, cases[i].name);
  }
}

TEST_F(LinuxX11Workspace, RunningListsEachProcessOnceInClientListOrder) {
  // Two windows in one process, the first with a false pid claim. They must still be counted as
  // one application.
  const ClientProcess a(server_->display(), {{"ledger", "Ledger", 1U}, {"ledger", "Ledger", {}}});
  const ClientProcess b(server_->display(), {{"viewer", "Viewer", {}}});
  const ClientProcess c(server_->display(), {{"mystery", "Mystery", {}}});
  ASSERT_TRUE(a.ready() && b.ready() && c.ready());
  auto ws = workspace();

  // Five entries give three applications: b, then a by its second window, then c. The ownerless
  // window is dropped, and the last entry adds nothing because a is already listed.
  wm_->setClientList({b.window(0), a.window(1), kOwnerlessWindow, c.window(0), a.window(0)});
  std::vector<RunningApp> apps = ws->running();
  ASSERT_EQ(apps.size(), 3U);
  EXPECT_EQ(apps[0].pid, b.pid());
  EXPECT_EQ(apps[0].name, "Picture Viewer");
  EXPECT_EQ(apps[1].pid, a.pid());
  EXPECT_EQ(apps[1].name, "Ledger Book");
  EXPECT_EQ(apps[2].pid, c.pid());
  EXPECT_EQ(apps[2].name, "Mystery");
  for (const RunningApp& app : apps) {
    EXPECT_EQ(app.policy, kRegular);
    EXPECT_EQ(app.appDir, ownBuildDir());
  }
  // Every process here runs this test program, so its own executable counts
  // as an application's; a tool elsewhere does not.
  EXPECT_TRUE(ws->isAppExecutable(fs::read_symlink("/proc/self/exe").string(), apps));
  EXPECT_FALSE(ws->isAppExecutable("/usr/bin/xterm", apps));

  // Asked again, the window manager's current list counts.
  wm_->setClientList({c.window(0), a.window(0)});
  apps = ws->running();
  ASSERT_EQ(apps.size(), 2U);
  EXPECT_EQ(apps[0].pid, c.pid());
  EXPECT_EQ(apps[1].pid, a.pid());

  wm_->setClientList({});
  EXPECT_TRUE(ws->running().empty());
}

TEST_F(LinuxX11Workspace, APanelsProcessIsNoOrdinaryApplication) {
  const ClientProcess panel(server_->display(),
                            {{"trayer", "trayer", {}, "_NET_WM_WINDOW_TYPE_DOCK"}});
  const ClientProcess desktop(server_->display(),
                              {{"pcmanfm", "Pcmanfm", {}, "_NET_WM_WINDOW_TYPE_DESKTOP"}});
  // A dock window and an ordinary one: an application all the same.
  const ClientProcess both(server_->display(),
                           {{"viewer", "Viewer", {}, "_NET_WM_WINDOW_TYPE_DOCK"},
                            {"viewer", "Viewer", {}, "_NET_WM_WINDOW_TYPE_NORMAL"}});
  ASSERT_TRUE(panel.ready() && desktop.ready() && both.ready());
  auto ws = workspace();
  // The dock window of "both" is listed before its ordinary one. The process keeps the place of
  // its first window, and the later window still has to turn its policy into kRegular.
  wm_->setClientList({panel.window(0), both.window(0), desktop.window(0), both.window(1)});
  const std::vector<RunningApp> apps = ws->running();
  ASSERT_EQ(apps.size(), 3U);
  EXPECT_EQ(apps[0].pid, panel.pid());
  EXPECT_EQ(apps[0].policy, kAccessory);
  EXPECT_EQ(apps[1].pid, both.pid());
  EXPECT_EQ(apps[1].policy, kRegular);
  EXPECT_EQ(apps[2].pid, desktop.pid());
  EXPECT_EQ(apps[2].policy, kAccessory);
}

TEST_F(LinuxX11Workspace, NoFrontmostWithoutAnActiveWindowWithAProcess) {
  const ClientProcess client(server_->display(), {{"ledger", "Ledger", {}}});
  ASSERT_TRUE(client.ready());
  auto ws = workspace();
  wm_->setActive(client.window(0));
  ASSERT_TRUE(ws->frontmost().has_value());  // the cases below start from a real one

  // Three different ways to have no answer: a property with the value 0, no property at all, and a
  // window id that leads to no process.
  wm_->setActive(XCB_WINDOW_NONE);
  EXPECT_EQ(ws->frontmost(), std::nullopt) << "active window 0";
  wm_->removeActive();
  EXPECT_EQ(ws->frontmost(), std::nullopt) << "no _NET_ACTIVE_WINDOW";
  wm_->setActive(kOwnerlessWindow);
  EXPECT_EQ(ws->frontmost(), std::nullopt) << "a window no client owns";
}

// What a window is (its process, class and type) is asked once: after that
// each question costs one request, for the root window's property.
TEST_F(LinuxX11Workspace, AKnownWindowCostsNoRequestOfItsOwn) {
  const ClientProcess a(server_->display(), {{"ledger", "Ledger", {}}});
  const ClientProcess b(server_->display(), {{"viewer", "Viewer", {}}, {"viewer", "Viewer", {}}});
  ASSERT_TRUE(a.ready() && b.ready());
  // Three windows of two processes. The first running() below has to learn them all, and b's
  // second window is also the active one.
  wm_->setClientList({a.window(0), b.window(0), b.window(1)});
  wm_->setActive(b.window(1));
  auto ws = workspace();

  const std::vector<RunningApp> apps = ws->running();
  ASSERT_EQ(apps.size(), 2U);
  // The active window is one of the list's, already known.
  uint32_t before = ws->requestsSent();
  const std::optional<RunningApp> front = ws->frontmost();
  // Only the read of _NET_ACTIVE_WINDOW is left. Asking again for the window's process, class or
  // type would raise the difference above 1.
  EXPECT_EQ(ws->requestsSent() - before, 1U);
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->pid, b.pid());
  EXPECT_EQ(front->name, "Picture Viewer");

  // A governor tick asks for the front application and twice for the
  // running ones: three requests, and the same answers.
  before = ws->requestsSent();
  const std::optional<RunningApp> frontAgain = ws->frontmost();
  const std::vector<RunningApp> again = ws->running();
  const std::vector<RunningApp> third = ws->running();
  // One request for the active window and one for each of the two client lists. Saving requests
  // must not change the answers, so they are compared field by field with the first ones below.
  EXPECT_EQ(ws->requestsSent() - before, 3U);
  ASSERT_TRUE(frontAgain.has_value());
  EXPECT_EQ(frontAgain->pid, b.pid());
  EXPECT_EQ(frontAgain->name, front->name);
  for (const auto* list : {&again, &third}) {
    ASSERT_EQ(list->size(), 2U);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ((*list)[i].pid, apps[i].pid);
      EXPECT_EQ((*list)[i].name, apps[i].name);
      EXPECT_EQ((*list)[i].policy, apps[i].policy);
      EXPECT_EQ((*list)[i].appDir, apps[i].appDir);
    }
  }
}

// A window whose class or type changes is asked again at the next question.
TEST_F(LinuxX11Workspace, AChangedWindowIsAskedAgain) {
  struct Case {
    const char* what;
    std::function<void(FakeWindowManager&, xcb_window_t)> change;
    std::optional<std::string> name;
    int policy;
  };
  // Each row changes one property and expects one effect. A new class changes the name and leaves
  // the policy, while a new type changes the policy and leaves "Ledger Book" as the name.
  const std::vector<Case> cases = {
      {"class", [](FakeWindowManager& wm, xcb_window_t w) { wm.setClass(w, "viewer", "Viewer"); },
       "Picture Viewer", kRegular},
      {"type", [](FakeWindowManager& wm, xcb_window_t w) { wm.makeDock(w); }, "Ledger Book",
       kAccessory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ClientProcess client(server_->display(), {{"ledger", "Ledger", {}}});
    ASSERT_TRUE(client.ready());
    wm_->setClientList({client.window(0)});
    wm_->setActive(client.window(0));
    // Made anew for each case. The calls below let it learn the window as it was, since without
    // them the change would have nothing remembered to replace.
    auto ws = workspace();
    ASSERT_EQ(ws->running().size(), 1U);
    ASSERT_EQ(ws->frontmost()->name, "Ledger Book");

    c.change(*wm_, client.window(0));
    // The same window, process and client list as before: only the window's own property differs,
    // so this is the one sign the workspace gets that its knowledge is out of date.
    const std::vector<RunningApp> apps = ws->running();
    ASSERT_EQ(apps.size(), 1U);
    EXPECT_EQ(apps[0].pid, client.pid());
    EXPECT_EQ(apps[0].name, c.name);
    EXPECT_EQ(apps[0].policy, c.policy);
    EXPECT_EQ(ws->frontmost()->name, c.name);
  }
}

// Window ids are reused: once a client is gone, the next one to connect may
// name its first window as the gone one's was. A changed client list has
// every window asked again.
TEST_F(LinuxX11Workspace, AWindowIdOfANewWindowIsAskedAgain) {
  // Created outside the block below, so that it outlives the first client and still remembers that
  // client's window.
  auto ws = workspace();
  xcb_window_t id = XCB_WINDOW_NONE;
  {
    const ClientProcess first(server_->display(), {{"ledger", "Ledger", {}}});
    ASSERT_TRUE(first.ready());
    id = first.window(0);
    wm_->setClientList({id});
    wm_->setActive(id);
    const std::vector<RunningApp> apps = ws->running();
    ASSERT_EQ(apps.size(), 1U);
    ASSERT_EQ(apps[0].pid, first.pid());
    ASSERT_EQ(ws->frontmost()->pid, first.pid());
  }
  // The child is dead at this point, but the server notices the closed connection in its own time.
  // Starting the second client earlier could keep the old id from being free.
  ASSERT_TRUE(testenv::waitFor([&] { return !wm_->exists(id); })) << "the window outlived its client";
  const ClientProcess second(server_->display(), {{"viewer", "Viewer", {}}});
  ASSERT_TRUE(second.ready());
  // Which id is handed out is up to the server, so a different one is noted and is no failure. The
  // checks below hold in both cases.
  if (second.window(0) != id) std::cout << "[ note ] the server gave the new window another id\n";
  wm_->setClientList({second.window(0)});
  wm_->setActive(second.window(0));
  const std::vector<RunningApp> apps = ws->running();
  ASSERT_EQ(apps.size(), 1U);
  EXPECT_EQ(apps[0].pid, second.pid());
  EXPECT_EQ(apps[0].name, "Picture Viewer");
  const std::optional<RunningApp> front = ws->frontmost();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->pid, second.pid());
}

TEST(LinuxX11WorkspaceHeadless, NothingWithoutADisplay) {
  struct Case {
    const char* what;
    std::optional<std::string> envDisplay;
    std::optional<std::string> display;
  };
  // The first four rows pass no display, so DISPLAY decides. In the last two the display given to
  // the constructor counts, whatever DISPLAY says.
  const std::vector<Case> cases = {
      {"DISPLAY unset", std::nullopt, std::nullopt},
      {"DISPLAY empty", "", std::nullopt},
      {"DISPLAY names no server", ":65000", std::nullopt},
      {"DISPLAY is garbage", "::not a display!", std::nullopt},
      {"given display names no server", ":0", ":65001"},
      {"given display is empty", ":0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedEnv env("DISPLAY", c.envDisplay);
    ManualClock clock;
    X11Workspace ws(clock, c.display, "/proc", {kFixtureApps}, "");
    // Each round moves the clock by 2 s, more than the one second between connection attempts, so
    // the later rounds also cover a repeated failure.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ws.frontmost(), std::nullopt);
      EXPECT_TRUE(ws.running().empty());
      clock.sleepFor(2s);
    }
  }
}

TEST(LinuxX11WorkspaceRestart, DropsALostServerAndReconnectsAtMostOnceASecond) {
  if (!xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed: no X server to test against";
  auto first = std::make_unique<XvfbServer>();
  ASSERT_TRUE(first->running());
  const std::string display = first->display();
  ManualClock clock;
  // Must survive the loss of the server, so it is declared outside the block whose client and
  // window manager end with the first server.
  X11Workspace ws(clock, display, "/proc", {kFixtureApps}, "");
  {
    const ClientProcess client(display, {{"ledger", "Ledger", {}}});
    ASSERT_TRUE(client.ready());
    FakeWindowManager wm(display);
    wm.setClientList({client.window(0)});
    // Makes the workspace connect, at the clock's starting time. The clock stands still from here
    // until the first sleepFor below.
    ASSERT_EQ(ws.running().size(), 1U);
  }
  first.reset();  // the server goes away
  // The workspace learns of the loss only by using the dead connection. The result must be an
  // empty answer, not a stale list.
  EXPECT_TRUE(ws.running().empty());
  EXPECT_EQ(ws.frontmost(), std::nullopt);

  // The same display name again, because the workspace keeps the one it was made with.
  const XvfbServer second({}, display);
  ASSERT_TRUE(second.running()) << "could not start a server on " << display << " again";
  const ClientProcess client(display, {{"viewer", "Viewer", {}}});
  ASSERT_TRUE(client.ready());
  FakeWindowManager wm(display);
  wm.setClientList({client.window(0)});
  wm.setActive(client.window(0));

  // Half a second after the last attempt the new server is up and has a listed window, so only the
  // one-second limit keeps the list empty. With the next 600 ms the clock stands at 1.1 s, and the
  // workspace may connect.
  clock.sleepFor(500ms);
  EXPECT_TRUE(ws.running().empty()) << "connected again within a second of the last attempt";
  clock.sleepFor(600ms);
  const std::vector<RunningApp> apps = ws.running();
  ASSERT_EQ(apps.size(), 1U);
  EXPECT_EQ(apps[0].pid, client.pid());
  ASSERT_TRUE(ws.frontmost().has_value());
}

TEST(LinuxX11WorkspaceNoXRes, PidComesFromTheWindowWhenTheServerCannotTell) {
  if (!xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed: no X server to test against";
  // Without the X-Resource extension the server cannot name the process behind a window, so
  // _NET_WM_PID is the only source left.
  const XvfbServer server({"-extension", "X-Resource"});
  ASSERT_TRUE(server.running());
  const auto self = static_cast<uint32_t>(::getpid());
  // Three windows of one child claim the test's own pid, no pid and pid 0. The child's real pid
  // appears in none of them.
  const ClientProcess client(server.display(), {{"ledger", "Ledger", self},
                                                {"viewer", "Viewer", {}},
                                                {"mystery", "Mystery", 0U}});
  ASSERT_TRUE(client.ready());
  FakeWindowManager wm(server.display());
  ManualClock clock;
  X11Workspace ws(clock, server.display(), "/proc", {kFixtureApps}, "");

  // The window with the usable claim comes last, so the two before it must be skipped without
  // ending the walk through the list.
  wm.setClientList({client.window(2), client.window(1), client.window(0)});
  const std::vector<RunningApp> apps = ws.running();
  ASSERT_EQ(apps.size(), 1U);
  // Here the claim is believed: the result is the test's own pid, although the child created the
  // window.
  EXPECT_EQ(apps[0].pid, ::getpid());
  EXPECT_EQ(apps[0].name, "Ledger Book");

  wm.setActive(client.window(0));
  ASSERT_TRUE(ws.frontmost().has_value());
  EXPECT_EQ(ws.frontmost()->pid, ::getpid());
  wm.setActive(client.window(1));
  EXPECT_EQ(ws.frontmost(), std::nullopt) << "no _NET_WM_PID";
  wm.setActive(client.window(2));
  EXPECT_EQ(ws.frontmost(), std::nullopt) << "_NET_WM_PID 0";
}

TEST(LinuxX11WmClass, SplitsInstanceAndClass) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view value;
    std::string_view instance;
    std::string_view wmClass;
  };
  // The sv suffix keeps the NULs inside the literals, where a plain C string would end at the
  // first. The last NUL may be absent, a third part is ignored, and an empty instance does not
  // shift the class into its place.
  const std::vector<Case> cases = {
      {"xterm\0XTerm\0"sv, "xterm", "XTerm"},
      {"xterm\0XTerm"sv, "xterm", "XTerm"},
      {"a\0b\0c\0"sv, "a", "b"},
      {"\0Class\0"sv, "", "Class"},
      {"only"sv, "only", ""},
      {"only\0"sv, "only", ""},
      {""sv, "", ""},
      {"\0\0"sv, "", ""},
  };
  for (const Case& c : cases) {
    const WmClass parts = splitWmClass(c.value);
    EXPECT_EQ(parts.instance, c.instance);
    EXPECT_EQ(parts.wmClass, c.wmClass);
  }
}

}  // namespace
}  // namespace ww::lnx
