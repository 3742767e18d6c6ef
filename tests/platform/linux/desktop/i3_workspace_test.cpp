// The i3 IPC client and the sway/i3 workspace against a real headless sway
// (tests/sway_session.h): two Wayland clients (foot, weston-terminal) and
// one XWayland client (xcalc, which does not state its pid on its window).
// The compositor and its clients run as "nobody"; the test process, and the
// workspace in it, stay as they are.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux_test_support.h"
#include "platform/clock.h"
#include "platform/linux/desktop/i3_ipc.h"
#include "platform/linux/desktop/i3_workspace.h"
#include "platform/linux/base/unique_fd.h"
#include "platform/linux/desktop/x11_client_pids.h"
#include "sway_session.h"
#include "xvfb_server.h"

namespace ww::lnx {
namespace {

using namespace std::chrono_literals;
using testenv::pollUntil;
using testenv::SwaySession;

// The workspace's retry delay runs on this clock, while pollUntil waits in real time. A test that
// never calls advance() therefore shows what events alone can do.
class ManualClock : public Clock {
 public:
  TimePoint now() const override { return now_; }
  void sleepFor(Duration d) override { now_ += d; }
  void advance(Duration d) { now_ += d; }

 private:
  TimePoint now_{std::chrono::hours(1)};
};

// The machine's own entries are used here, not fixtures, so the expected names depend on which
// desktop files the installed programs bring.
const std::vector<std::string> kAppDirs = {"/usr/share/applications"};

// ---- framing, no compositor needed ----

TEST(I3Ipc, MessagesSurviveAnySplitOfTheStream) {
  // A reply, an event with an empty payload, and another reply. A header is 14 bytes (6 of magic,
  // 4 of length, 4 of type), so the stream has 21 + 14 + 30 = 65 bytes. The highest bit of the
  // type marks an event, as in 0x80000003.
  const std::string stream = encodeI3Message(4, R"({"a":1})") + encodeI3Message(0x80000003U, "") +
                             encodeI3Message(2, R"({"success":true})");
  // Both ends are included, so there are 66 rounds. At cut 0 the first append is empty, and at 65
  // the second one is; in between, the cut falls inside the magic, the length, the type and the
  // payloads.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    I3FrameReader reader;
    std::vector<I3Message> got;
    reader.append(std::string_view(stream).substr(0, cut));
    while (auto m = reader.next()) got.push_back(*m);
    // The reader has to keep the unfinished part of a message from the first append and go on from
    // there. Messages that were complete before the cut must not come out again.
    reader.append(std::string_view(stream).substr(cut));
    while (auto m = reader.next()) got.push_back(*m);
    ASSERT_EQ(got.size(), 3U);
    EXPECT_EQ(got[0].type, 4U);
    EXPECT_EQ(got[0].payload, R"({"a":1})");
    EXPECT_FALSE(got[0].isEvent());
    EXPECT_EQ(got[1].type, 0x80000003U);
    EXPECT_TRUE(got[1].isEvent());
    EXPECT_TRUE(got[1].payload.empty());
    EXPECT_EQ(got[2].payload, R"({"success":true})");
    // Nothing may be left over, or the next message on a real connection would be read from the
    // wrong place.
    EXPECT_EQ(reader.buffered(), 0U);
    EXPECT_FALSE(reader.malformed());
  }
}

TEST(I3Ipc, WrongMagicOrHugeLengthBreaksTheStream) {
  struct Case {
    std::string bytes;
    bool malformed;
  };
  std::string huge = "i3-ipc";
  // One byte above the limit is the smallest length that must be refused.
  const uint32_t length = static_cast<uint32_t>(kI3MaxPayload + 1);
  const uint32_t type = 4;
  // Length and type go in as they lie in memory, since the i3 protocol uses the machine's own byte
  // order.
  huge.append(reinterpret_cast<const char*>(&length), 4);
  huge.append(reinterpret_cast<const char*>(&type), 4);
  const Case cases[] = {
      {"i3-ip", false},          // a prefix of the magic: wait for more
      {"i3-ipX", true},
      {"HTTP/1.1 200 OK\r\n", true},
      {huge, true},              // refused before a byte of payload arrives
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    I3FrameReader reader;
    reader.append(c.bytes);
    // No message comes out in any of these cases, so malformed() is what tells a stream that needs
    // more bytes from one that can never recover.
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_EQ(reader.malformed(), c.malformed);
  }
}

TEST(I3Ipc, RequestGivesUpAtItsDeadlineWhenNothingAnswers) {
  // A socket that accepts connections (the backlog) and never answers.
  testenv::ScratchDir dir;
  const std::string path = (dir.path() / "silent.sock").string();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.valid());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure is zeroed and the copy stops one byte short of the end, so the path stays
  // terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  // A Unix stream connection succeeds as soon as it is in the backlog, without an accept(), so the
  // silence is met later, by the request.
  std::optional<I3CommandConnection> c = I3CommandConnection::connect(path);
  ASSERT_TRUE(c.has_value());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c->request(i3msg::kGetTree, "", 200ms).has_value());
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the request used its full time. The upper one is wide, so a slow
  // machine passes while a request that hangs does not.
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 10s);
  // i3 replies carry no request number. A late answer would be taken for that of the next request,
  // so a connection that timed out must not be used again.
  EXPECT_TRUE(c->broken());
  // A subscription has to be confirmed by the server, so silence makes it fail as well instead of
  // giving a connection without events.
  EXPECT_FALSE(I3EventConnection::subscribe(path, R"(["window"])", 100ms).has_value());
  EXPECT_FALSE(I3CommandConnection::connect((dir.path() / "none.sock").string()).has_value());
}

// ---- against a real sway ----

class SwayTest : public ::testing::Test {
 protected:
  // The programs are looked for before sway is started. A skip in SetUp() also keeps the body of
  // the test from running.
  void SetUp() override {
    for (const char* tool : {"sway", "foot", "weston-terminal", "xcalc", "Xwayland"}) {
      if (!testenv::programInstalled(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    session_.emplace();
    ASSERT_TRUE(session_->ok()) << session_->error();
  }

  // Starts the three clients and waits for their windows.
  void startClients() {
    footPid_ = session_->startClient({"foot"});
    westonPid_ = session_->startClient({"weston-terminal"});
    xcalcPid_ = session_->startClient({"xcalc"}, /*withX11=*/true);
    ASSERT_GT(footPid_, 0);
    ASSERT_GT(westonPid_, 0);
    ASSERT_GT(xcalcPid_, 0);
    // Starting a process says nothing about its window. Waiting for each one here lets the tests
    // count on three windows from their first look.
    for (pid_t p : {footPid_, westonPid_, xcalcPid_}) {
      const std::optional<I3Window> w = session_->waitForWindow(p);
      ASSERT_TRUE(w.has_value()) << "no window of pid " << p;
      // Kept for the test that asks the X server whose window this is. Wayland windows have no
      // such id.
      if (p == xcalcPid_) xcalcWindow_ = w->x11Window;
    }
    ASSERT_TRUE(xcalcWindow_.has_value());
  }

  // Optional, so that the session starts in SetUp() after the checks and not when the fixture is
  // constructed.
  std::optional<SwaySession> session_;
  pid_t footPid_ = -1;
  pid_t westonPid_ = -1;
  pid_t xcalcPid_ = -1;
  std::optional<uint32_t> xcalcWindow_;
};

TEST_F(SwayTest, IpcConnectionsAskAndHearEvents) {
  const pid_t foot = session_->startClient({"foot"});
  ASSERT_TRUE(session_->waitForWindow(foot).has_value());
  // Subscribed after foot's window is up, so the events of its creation are not in this stream and
  // the first poll can expect nothing.
  std::optional<I3EventConnection> events =
      I3EventConnection::subscribe(session_->ipcSocket(), R"(["window","shutdown"])", 5000ms);
  ASSERT_TRUE(events.has_value());
  std::vector<I3Message> got;
  EXPECT_TRUE(events->poll(got));  // nothing yet, and no waiting
  EXPECT_TRUE(got.empty());

  std::optional<I3CommandConnection> c = I3CommandConnection::connect(session_->ipcSocket());
  ASSERT_TRUE(c.has_value());
  const std::optional<std::string> version = c->request(i3msg::kGetVersion, "", 5000ms);
  ASSERT_TRUE(version.has_value());
  EXPECT_NE(version->find("\"variant\": \"sway\""), std::string::npos) << *version;
  // The same connection serves one request after another.
  ASSERT_TRUE(c->request(i3msg::kRunCommand, "[pid=" + std::to_string(foot) + "] focus", 5000ms));
  ASSERT_TRUE(c->request(i3msg::kRunCommand, "workspace 2", 5000ms));
  ASSERT_TRUE(c->request(i3msg::kRunCommand, "workspace 1", 5000ms));

  // Only the focus of foot's window is a window event; workspace events were not asked for.
  ASSERT_TRUE(pollUntil([&] {
    events->poll(got);
    return !got.empty();
  }));
  EXPECT_EQ(got.front().type, i3msg::kWindowEvent);
  const std::optional<WindowEvent> focus = parseWindowEvent(got.front().payload);
  ASSERT_TRUE(focus.has_value());
  EXPECT_EQ(focus->change, WindowChange::kFocus);
  ASSERT_TRUE(focus->window.has_value());
  EXPECT_EQ(focus->window->pid, foot);

  session_->kill();
  // poll() returns true as long as the connection lives, with or without messages, so false is the
  // sign that sway is gone. It must stay false on later calls.
  ASSERT_TRUE(pollUntil([&] { return !events->poll(got); }));
  EXPECT_TRUE(events->ended());
  EXPECT_FALSE(events->poll(got));
  EXPECT_FALSE(c->request(i3msg::kGetVersion, "", 5000ms).has_value());
}

TEST_F(SwayTest, FrontmostFollowsFocusFromEventsAndRunningMatchesTheClients) {
  startClients();
  const std::optional<std::string> display = session_->x11Display();
  ASSERT_TRUE(display.has_value());
  ManualClock clock;
  I3Workspace ws(clock, session_->ipcSocket(), display, "/proc", kAppDirs, "C");
  EXPECT_EQ(ws.treeRequests(), 0U);  // nothing before the first question

  const std::vector<RunningApp> apps = ws.running();
  EXPECT_EQ(ws.treeRequests(), 1U);
  ASSERT_EQ(apps.size(), 3U);
  // The pointers lead into apps, which is const and outlives them.
  auto find = [&](pid_t pid) -> const RunningApp* {
    for (const RunningApp& a : apps) {
      if (a.pid == pid) return &a;
    }
    return nullptr;
  };
  const RunningApp* foot = find(footPid_);
  const RunningApp* weston = find(westonPid_);
  const RunningApp* xcalc = find(xcalcPid_);
  ASSERT_NE(foot, nullptr);
  ASSERT_NE(weston, nullptr);
  ASSERT_NE(xcalc, nullptr);
  EXPECT_EQ(foot->name, "Foot");  // from foot.desktop through the app id
  // The client's app id comes back unchanged as its name, which is what a window without a
  // matching desktop entry gets.
  EXPECT_EQ(weston->name, "org.freedesktop.weston.wayland-terminal");
  EXPECT_EQ(xcalc->name, "XCalc");
  for (const RunningApp& a : apps) EXPECT_EQ(a.policy, kRegular);

  // Each focus change made with sway's own command is seen from its event
  // alone: the tree is not asked for again.
  for (pid_t pid : {footPid_, xcalcPid_, westonPid_, footPid_}) {
    SCOPED_TRACE(pid);
    // The list goes from a Wayland client to the XWayland one and back, so both kinds of window
    // are found from an event. It ends with foot, which the check of the name after the loop
    // relies on.
    ASSERT_TRUE(session_->command("[pid=" + std::to_string(pid) + "] focus"));
    EXPECT_TRUE(pollUntil([&] {
      const std::optional<RunningApp> front = ws.frontmost();
      return front && front->pid == pid;
    }));
    EXPECT_EQ(ws.running().size(), 3U);
  }
  // Still the one request from the first running(): neither the four focus changes nor the calls
  // in between may cost another.
  EXPECT_EQ(ws.treeRequests(), 1U);
  const std::optional<RunningApp> front = ws.frontmost();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->name, "Foot");

  // A window that goes away: the tree is asked for again, once.
  ASSERT_TRUE(session_->command("[pid=" + std::to_string(westonPid_) + "] kill"));
  EXPECT_TRUE(pollUntil([&] { return ws.running().size() == 2U; }));
  // At least two and not exactly two, since closing a window can bring more than one event while
  // the poll is running.
  EXPECT_GE(ws.treeRequests(), 2U);
  // With nothing changed since, another look has to be answered from what is already known.
  const uint64_t asked = ws.treeRequests();
  EXPECT_EQ(ws.running().size(), 2U);
  EXPECT_EQ(ws.treeRequests(), asked);
  EXPECT_FALSE(ws.sessionEnded());
}

TEST_F(SwayTest, XWaylandTellsThePidOfAWindowThatDoesNotStateIt) {
  startClients();
  const std::optional<std::string> display = session_->x11Display();
  ASSERT_TRUE(display.has_value());
  // The X server belongs to the session that runs as "nobody", while the query comes from the test
  // process, so its user has to be let in first.
  ASSERT_TRUE(session_->allowX11User("root"));
  ManualClock clock;
  X11ClientPids pids(clock, *display);
  // One window is asked about, so one answer must come back, and it holds the pid or nullopt.
  const std::vector<std::optional<int32_t>> got = pids.pidsOf({*xcalcWindow_});
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0], xcalcPid_);
}

TEST_F(SwayTest, SessionEndsWhenSwayIsKilledAndStaysEnded) {
  startClients();
  ManualClock clock;
  // No X display is given, yet the count below still expects three applications, xcalc included.
  I3Workspace ws(clock, session_->ipcSocket(), std::nullopt, "/proc", kAppDirs, "C");
  ASSERT_TRUE(session_->command("[pid=" + std::to_string(footPid_) + "] focus"));
  EXPECT_TRUE(pollUntil([&] {
    const std::optional<RunningApp> front = ws.frontmost();
    return front && front->pid == footPid_;
  }));
  EXPECT_EQ(ws.running().size(), 3U);
  // Checked while sway is alive, so that the same question after the kill shows a change.
  EXPECT_FALSE(ws.sessionEnded());

  session_->kill();
  EXPECT_TRUE(pollUntil([&] { return ws.sessionEnded(); }));
  EXPECT_FALSE(ws.frontmost().has_value());
  EXPECT_TRUE(ws.running().empty());
  // Far beyond the one second after which a connection is tried again, so a workspace that wanted
  // to reconnect would be due.
  clock.advance(10s);
  EXPECT_TRUE(ws.sessionEnded());
  EXPECT_TRUE(ws.running().empty());
}

TEST_F(SwayTest, ConnectsLazilyAndRetriesAtMostOnceASecond) {
  startClients();
  // The workspace's path leads nowhere until a link to sway's socket appears.
  const std::filesystem::path link = session_->dir() / "ipc-link";
  ManualClock clock;
  I3Workspace ws(clock, link.string(), std::nullopt, "/proc", kAppDirs, "C");
  // This first question makes the first attempt to connect, and its failure starts the delay
  // measured below.
  EXPECT_TRUE(ws.running().empty());
  EXPECT_FALSE(ws.frontmost().has_value());
  EXPECT_FALSE(ws.sessionEnded());  // never connected: no session to have ended
  std::filesystem::create_symlink(session_->ipcSocket(), link);
  clock.advance(500ms);
  EXPECT_TRUE(ws.running().empty());  // too soon to try again
  EXPECT_EQ(ws.treeRequests(), 0U);
  // 500 ms + 500 ms is exactly one second since the failed attempt, so a retry has to be allowed
  // at the limit itself, not just after it.
  clock.advance(500ms);
  EXPECT_EQ(ws.running().size(), 3U);
  EXPECT_EQ(ws.treeRequests(), 1U);
}

// ---- against a real i3 on Xvfb: no pids in its tree at all ----

// A process started in a process group of its own, killed with it.
class Child {
 public:
  // The program gets the given environment plus PATH and nothing else. The argument and
  // environment arrays are built before the fork, so the child has no memory to allocate between
  // fork and exec.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> fullEnv = env;
    const char* path = std::getenv("PATH");
    fullEnv.push_back(std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"));
    std::vector<char*> envp;
    // Taken only after PATH was added: growing the vector can move its strings and would leave
    // these pointers dangling.
    for (const std::string& e : fullEnv) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      // The three standard streams go to /dev/null, so the programs' messages do not mix with the
      // test's output.
      const int devNull = ::open("/dev/null", O_RDWR);
      if (devNull >= 0) {
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
      }
      ::execvpe(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    // Parent and child both set the group. Whichever runs first, the group exists before the
    // destructor sends a signal to it.
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }
  // The signal goes to the whole group, so helpers started by the program go too, and then to the
  // process itself in case the group was never set. Without the check a failed fork would turn
  // -pid_ into 1, which is init.
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // A signal can interrupt the wait. Trying again makes sure that the child is reaped.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(I3WorkspaceI3, WindowsWithoutPidsGetThemFromTheXServer) {
  for (const char* tool : {"i3", "Xvfb", "xcalc", "xterm"}) {
    if (!testenv::programInstalled(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  testenv::ScratchDir dir;
  const testenv::XvfbServer xvfb({}, std::nullopt, "1024x768x24");
  ASSERT_TRUE(xvfb.running()) << "Xvfb did not start";
  const std::string& display = xvfb.display();
  const std::string socket = (dir.path() / "i3.sock").string();
  // The config fixes the socket's path, so that the test can hand the same path to the workspace.
  testenv::writeText(dir.path() / "config", "ipc-socket " + socket + "\n");
  const std::vector<std::string> env = {"DISPLAY=" + display, "HOME=" + dir.path().string()};
  // Nothing is waited for between these starts; the poll below takes the programs in whatever
  // order they come up. They are destroyed in reverse order, the clients before i3 and i3 before
  // the X server.
  Child i3({"i3", "-c", (dir.path() / "config").string()}, env);
  Child xcalc({"xcalc"}, env);
  Child xterm({"xterm"}, env);

  ManualClock clock;
  I3Workspace ws(clock, socket, display, "/proc", kAppDirs, "C");
  std::vector<RunningApp> apps;
  // A fresh X server, i3, its bar and two X clients: on a loaded machine
  // mapping them all has taken longer than 20 s, so allow a minute (the
  // poll ends as soon as they are there).
  const bool mapped = pollUntil(
      [&] {
        clock.advance(1s);  // i3 may not listen yet: let the workspace try again
        // Stored outside the lambda, so that the last list seen can go into the failure message
        // when the minute runs out.
        apps = ws.running();
        return apps.size() >= 3U;
      },
      std::chrono::milliseconds(60000));
  std::string seen;
  for (const RunningApp& a : apps) seen += " " + a.name.value_or("?") + "/" + std::to_string(a.pid);
  ASSERT_TRUE(mapped) << "running:" << seen << "; tree requests " << ws.treeRequests()
                      << "; xcalc alive " << SwaySession::alive(xcalc.pid()) << ", xterm alive "
                      << SwaySession::alive(xterm.pid());
  auto has = [&](pid_t pid, const char* name) {
    // The first entry with this pid decides. A name that is missing does not equal any text, so it
    // fails as a wrong one does.
    for (const RunningApp& a : apps) {
      if (a.pid == pid) return a.name == name;
    }
    return false;
  };
  EXPECT_TRUE(has(xcalc.pid(), "XCalc"));
  EXPECT_TRUE(has(xterm.pid(), "XTerm"));
  bool barIsAccessory = false;
  // The bar has to be listed, but as an accessory, so that it is not taken for an application the
  // user works in.
  for (const RunningApp& a : apps) barIsAccessory |= a.name == "i3bar" && a.policy == kAccessory;
  EXPECT_TRUE(barIsAccessory);

  std::optional<I3CommandConnection> c = I3CommandConnection::connect(socket);
  ASSERT_TRUE(c.has_value());
  // Counted only now, because the polling above may have asked for any number of trees. From here
  // on focus changes must not add one, although the pids are not in i3's tree and have to be known
  // already.
  const uint64_t trees = ws.treeRequests();
  for (const auto& window : {std::pair{"XCalc", xcalc.pid()}, std::pair{"XTerm", xterm.pid()}}) {
    // Named copies: Clang 14 cannot capture structured bindings.
    const char* const cls = window.first;
    const auto pid = window.second;
    SCOPED_TRACE(cls);
    // Chosen by class, since i3 has no pids to match here as the sway tests do.
    ASSERT_TRUE(c->request(i3msg::kRunCommand, std::string("[class=\"") + cls + "\"] focus", 5000ms));
    EXPECT_TRUE(pollUntil([&] {
      const std::optional<RunningApp> front = ws.frontmost();
      return front && front->pid == pid;
    }));
  }
  EXPECT_EQ(ws.treeRequests(), trees);
}

TEST(I3Workspace, AnEmptyOrMissingSocketPathIsNoSession) {
  ManualClock clock;
  // The third path has 200 characters, more than the 108 bytes a Unix socket address has room for
  // on Linux. It has to count as no connection, not be cut to a shorter path.
  for (const std::string& path : {std::string(), std::string("/nonexistent/sway-ipc.sock"),
                                 std::string(200, 'x')}) {
    I3Workspace ws(clock, path, std::nullopt, "/proc", kAppDirs, "C");
    EXPECT_FALSE(ws.frontmost().has_value());
    EXPECT_TRUE(ws.running().empty());
    // A connection that never came about is no session, so none can have ended.
    EXPECT_FALSE(ws.sessionEnded());
    EXPECT_FALSE(ws.isAppExecutable("/usr/bin/foot", {}));
    EXPECT_EQ(ws.treeRequests(), 0U);
  }
}

}  // namespace
}  // namespace ww::lnx
