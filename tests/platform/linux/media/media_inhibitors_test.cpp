// logind's idle inhibitors: ListInhibitors read from a stand-in for logind on
// a private bus (a private logind cannot run here), and which entries count.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_logind.h"
#include "linux_test_support.h"
#include "private_bus.h"
#include "platform/linux/media/logind_inhibitors.h"

namespace ww::lnx {
namespace {

using namespace std::chrono_literals;
using testenv::FakeLogind;
using testenv::PrivateBus;
using testenv::ScratchDir;

// The tests climb from the plain filter idleInhibitorPids, through one listInhibitors call over a
// bus, to IdleInhibitorWatch, which keeps its answer current by itself. In the bus tests
// FakeLogind holds the table and the reading side connects to the same bus address. The uid is a
// fixed number handed to the code under test, so the results don't depend on who runs them.
constexpr uint32_t kUser = 1000;

TEST(LinuxMediaInhibitors, TheUsersIdleInhibitorsCountOncePerPid) {
  struct Case {
    const char* name;
    std::vector<Inhibitor> table;
    std::vector<int32_t> pids;
  };
  // The first field is a colon-separated list matched by whole entries: "sleep:idle:shutdown"
  // counts, "handle-idle-key" does not. Uid 1001 and pid 0 are dropped, and the two rows of pid 15
  // give a single 15.
  const Case cases[] = {
      {"an idle inhibitor", {{"idle", "mpv", "video", "block", kUser, 10}}, {10}},
      {"idle among others", {{"sleep:idle:shutdown", "firefox", "video", "block", kUser, 11}},
       {11}},
      {"sleep only", {{"sleep", "NetworkManager", "wake", "delay", kUser, 12}}, {}},
      {"a name that only contains idle", {{"handle-idle-key", "x", "y", "block", kUser, 13}}, {}},
      {"another user's", {{"idle", "gdm", "greeter", "block", kUser + 1, 14}}, {}},
      {"no pid", {{"idle", "x", "y", "block", kUser, 0}}, {}},
      {"the same pid twice",
       {{"idle", "vlc", "a", "block", kUser, 15}, {"idle:sleep", "vlc", "b", "block", kUser, 15}},
       {15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(idleInhibitorPids(c.table, kUser), c.pids);
  }
}

TEST(LinuxMediaInhibitors, ListInhibitorsIsReadOverTheBus) {
  ScratchDir dir;
  PrivateBus bus(dir.path());
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ready());
  // The second row is neither idle nor kUser's, yet must come back: listInhibitors returns the
  // table unfiltered.
  const std::vector<Inhibitor> table = {
      {"idle", "Totem", "Playing a video", "block", kUser, 4242},
      {"sleep", "UPower", "Pause device polling", "delay", 0, 17},
  };
  logind.setInhibitors(table);
  BusPtr client = openInhibitorBus(bus.address());
  ASSERT_TRUE(client);
  const auto got = listInhibitors(client.get());
  ASSERT_TRUE(got.has_value());
  // Fatal on purpose, since the lines below index both entries.
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].what, "idle");
  EXPECT_EQ((*got)[0].who, "Totem");
  EXPECT_EQ((*got)[0].why, "Playing a video");
  EXPECT_EQ((*got)[0].mode, "block");
  EXPECT_EQ((*got)[0].uid, kUser);
  EXPECT_EQ((*got)[0].pid, 4242u);
  EXPECT_EQ((*got)[1].what, "sleep");
  EXPECT_EQ((*got)[1].pid, 17u);
}

TEST(LinuxMediaInhibitors, TheWatchFollowsTheTableAndOutlivesLogind) {
  ScratchDir dir;
  PrivateBus bus(dir.path());
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  // Held by pointer so that it can be destroyed and replaced on the same bus while the watch lives
  // on.
  auto logind = std::make_unique<FakeLogind>(bus.address());
  ASSERT_TRUE(logind->ready());
  logind->setInhibitors({{"idle", "mpv", "video", "block", kUser, 4242}});
  IdleInhibitorWatch watch(bus.address(), kUser, 20ms);
  EXPECT_TRUE(testenv::waitFor([&] { return watch.pids() == std::vector<int32_t>{4242}; }));
  logind->setInhibitors({});
  EXPECT_TRUE(testenv::waitFor([&] { return watch.pids().empty(); }));
  logind->setInhibitors({{"idle", "vlc", "video", "block", kUser, 77}});
  EXPECT_TRUE(testenv::waitFor([&] { return watch.pids() == std::vector<int32_t>{77}; }));
  // logind gone: nothing is known to hold one; back, it is asked again.
  logind.reset();
  // Only the service has left; the bus still runs. The watch must drop 77 rather than keep the
  // last known answer.
  EXPECT_TRUE(testenv::waitFor([&] { return watch.pids().empty(); }));
  logind = std::make_unique<FakeLogind>(bus.address());
  ASSERT_TRUE(logind->ready());
  // A new pid, so that a leftover 77 can't pass for a fresh reading.
  logind->setInhibitors({{"idle", "vlc", "video", "block", kUser, 78}});
  EXPECT_TRUE(testenv::waitFor([&] { return watch.pids() == std::vector<int32_t>{78}; }));
}

TEST(LinuxMediaInhibitors, NoBusMeansNoInhibitors) {
  ScratchDir dir;
  // Nothing ever creates this socket, so connecting fails; the watch must still construct and
  // answer with an empty list.
  IdleInhibitorWatch watch("unix:path=" + (dir.path() / "nobody-listens").string(), kUser, 20ms);
  EXPECT_TRUE(watch.pids().empty());
  EXPECT_FALSE(openInhibitorBus("unix:path=" + (dir.path() / "nobody-listens").string()));
}

}  // namespace
}  // namespace ww::lnx
