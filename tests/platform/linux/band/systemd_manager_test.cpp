// The systemd user manager client against a stand-in manager on a real
// (private) dbus-daemon: what goes on the wire for each call, and what comes
// back when the manager refuses, a unit has gone, or nobody answers. Where
// root may run one, a real systemd --user checks the same calls and the
// stand-in's answers.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "fake_systemd_manager.h"
#include "linux_test_support.h"
#include "platform/linux/band/band_budget.h"
#include "platform/linux/band/systemd_manager.h"
#include "private_bus.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using testenv::FakeCall;
using testenv::FakeSystemdConfig;
using testenv::FakeSystemdManager;
using testenv::FakeUnit;
using testenv::fakeUnit;
using testenv::PrivateBus;
using testenv::ScopedEnv;
using testenv::ScratchDir;
using testenv::writeText;

constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
// Property reads go through this standard interface. Its Get takes two strings, the interface that
// owns the property and the property's name, hence the signature "ss" and the separate
// propertyInterface field in the checks below.
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// A private bus with a stand-in manager on it and a client connected to it.
struct World {
  // Builds the world in stages and stops at the first that fails: without a bus address there is
  // no manager, and without a ready manager the client stays null. REQUIRE_WORLD then tells a
  // missing daemon, which skips, from a failure.
  explicit World(FakeSystemdConfig config = {}) : bus(dir.path()) {
    if (bus.address().empty()) return;
    manager.emplace(bus.address(), std::move(config));
    if (manager->ready()) client = SystemdUserManager::connect(bus.address());
  }
  bool up() const { return client != nullptr; }

  // The order of these members matters. The bus is constructed from dir's path, and destruction
  // runs backwards: client, manager, bus, and last the directory the bus was given.
  ScratchDir dir;
  PrivateBus bus;
  std::optional<FakeSystemdManager> manager;
  std::unique_ptr<SystemdUserManager> client;
};

// Has to be a macro used directly in the test body, because GTEST_SKIP and ASSERT_TRUE return from
// the function they stand in. Inside a loop over cases it therefore ends the whole test, not just
// one round.
#define REQUIRE_WORLD(w)                                                   \
  do {                                                                     \
    if ((w).bus.address().empty()) GTEST_SKIP() << "dbus-daemon missing"; \
    ASSERT_TRUE((w).manager && (w).manager->ready());                      \
    ASSERT_TRUE((w).up());                                                 \
  } while (0)

// name, type and value of one (sv) entry, for exact comparisons.
struct Sent {
  std::string name, type;
  // The defaulted comparison also compares which alternative the variant holds, so a number sent
  // with the right value but as another C++ type is unequal.
  testenv::FakeProperty::Value value;
  bool operator==(const Sent&) const = default;
};
// Keeps the order of the properties on the wire, so comparing the result with an expected vector
// checks order and count as well as content.
std::vector<Sent> sent(const FakeCall& call) {
  std::vector<Sent> out;
  for (const auto& p : call.properties) out.push_back({p.name, p.type, p.value});
  return out;
}
// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Sent.
void PrintTo(const Sent& s, std::ostream* os) {
  *os << s.name << " " << s.type << " ";
  std::visit(
      [os](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The branches must be chosen at compile time: neither std::monostate nor a vector has a
        // stream operator, so the plain output in the last branch would not compile for them.
        if constexpr (std::is_same_v<T, std::monostate>) {
          *os << "?";
        } else if constexpr (std::is_same_v<T, std::vector<uint32_t>>) {
          *os << "[";
          for (const auto x : v) *os << x << " ";
          *os << "]";
        } else {
          *os << v;
        }
      },
      s.value);
}

// These three pair a value with its D-Bus type code: "t" is an unsigned 64-bit number, "s" a
// string and "au" an array of unsigned 32-bit numbers.
Sent u64(const char* name, uint64_t v) { return {name, "t", v}; }
Sent text(const char* name, const std::string& v) { return {name, "s", v}; }
Sent pids(std::vector<uint32_t> v) { return {"PIDs", "au", std::move(v)}; }

// ---------------------------------------------------------------------------
// Manager properties

TEST(SystemdUserManager, ReadsVersionAndControlGroupThroughPropertiesGet) {
  const struct {
    const char* version;
    const char* controlGroup;
  } cases[] = {
      {"252.36-1~deb12u1", "/user.slice/user-1000.slice/user@1000.service"},
      {"247.3", "/user.slice/user-1001.slice/user@1001.service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    FakeSystemdConfig config;
    config.version = c.version;
    config.controlGroup = c.controlGroup;
    World w(config);
    REQUIRE_WORLD(w);
    EXPECT_EQ(w.client->version(), c.version);
    EXPECT_EQ(w.client->controlGroup(), c.controlGroup);

    const auto calls = w.manager->calls();
    // Exactly two calls, one Get for each getter in the order they were asked. Connecting to the
    // bus must therefore not leave a call of its own in the manager's record.
    ASSERT_EQ(calls.size(), 2U);
    const char* names[] = {"Version", "ControlGroup"};
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(calls[i].path, kManagerPath);
      EXPECT_EQ(calls[i].interface, kProperties);
      EXPECT_EQ(calls[i].member, "Get");
      EXPECT_EQ(calls[i].signature, "ss");
      EXPECT_EQ(calls[i].propertyInterface, kManagerInterface);
      EXPECT_EQ(calls[i].propertyName, names[i]);
    }
  }
}

// ---------------------------------------------------------------------------
// A unit's CPU properties

TEST(SystemdUserManager, UnitCpuLooksTheUnitUpAndAsksTheInterfaceOfItsType) {
  FakeSystemdConfig config;
  // The quota is CPU time in microseconds per second, so 250'000 is 25 % of one CPU, and weight 0
  // means idle. The second unit has UINT64_MAX as its quota, which stands for none.
  config.units["app-foo.scope"] = fakeUnit(250'000, 0);
  config.units["app-gnome-org.gnome.Terminal@1.service"] =
      fakeUnit(UINT64_MAX, 42);
  World w(config);
  REQUIRE_WORLD(w);

  const struct {
    const char* unit;
    // In a unit's object path, each byte that is not a letter or digit here becomes an underscore
    // and its hex code: "-" is 0x2d, "." is 0x2e and "@" is 0x40, so "app-foo.scope" ends up as
    // "app_2dfoo_2escope".
    const char* path;
    const char* interface;
    UnitCpu cpu;
  } cases[] = {
      {"app-foo.scope", "/org/freedesktop/systemd1/unit/app_2dfoo_2escope",
       "org.freedesktop.systemd1.Scope", {250'000, kSystemdWeightIdle}},
      {"app-gnome-org.gnome.Terminal@1.service",
       "/org/freedesktop/systemd1/unit/app_2dgnome_2dorg_2egnome_2eTerminal_401_2eservice",
       "org.freedesktop.systemd1.Service", {kSystemdUnset, 42}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    w.manager->clearCalls();
    // Starts with an old failure in it, so the check of ok() below proves that a successful call
    // overwrites the status and does not just leave it alone.
    BusStatus status{-1, "stale", "stale"};
    EXPECT_EQ(w.client->unitCpu(c.unit, &status), c.cpu);
    EXPECT_TRUE(status.ok()) << status.name << ": " << status.message;

    const auto calls = w.manager->calls();
    // One lookup by name, then one Get per property at the path that the lookup returned. A client
    // that built the path itself and left out GetUnit would fail here.
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0].path, kManagerPath);
    EXPECT_EQ(calls[0].interface, kManagerInterface);
    EXPECT_EQ(calls[0].member, "GetUnit");
    EXPECT_EQ(calls[0].signature, "s");
    EXPECT_EQ(calls[0].unit, c.unit);
    const char* names[] = {"CPUQuotaPerSecUSec", "CPUWeight"};
    // Starts at 1 because calls[0] is the lookup; names[i - 1] then pairs calls[1] with the quota
    // and calls[2] with the weight.
    for (size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(calls[i].path, c.path);
      EXPECT_EQ(calls[i].interface, kProperties);
      EXPECT_EQ(calls[i].member, "Get");
      EXPECT_EQ(calls[i].signature, "ss");
      EXPECT_EQ(calls[i].propertyInterface, c.interface);
      EXPECT_EQ(calls[i].propertyName, names[i - 1]);
      EXPECT_EQ(calls[i].answeredError, "");
    }
  }
}

TEST(SystemdUserManager, UnitCpuOfAnUnknownUnitOrAUnitWithoutCgroupIsNothing) {
  World w;
  REQUIRE_WORLD(w);
  BusStatus status;
  EXPECT_FALSE(w.client->unitCpu("app-gone.scope", &status));
  EXPECT_LT(status.error, 0);
  EXPECT_EQ(status.name, "org.freedesktop.systemd1.NoSuchUnit");
  EXPECT_NE(status.message.find("app-gone.scope"), std::string::npos) << status.message;

  // A target has no cgroup: not worth a round trip.
  w.manager->clearCalls();
  // Cleared because it still holds NoSuchUnit from the lookup above, which would blur what the
  // next call reports.
  status = {};
  EXPECT_FALSE(w.client->unitCpu("graphical-session.target", &status));
  // The suffix alone decides this: the client answers -EINVAL itself, and the empty call record
  // below shows that the manager was never asked.
  EXPECT_EQ(status.error, -EINVAL);
  EXPECT_TRUE(w.manager->calls().empty());
}

// ---------------------------------------------------------------------------
// Runtime budget on an existing unit

TEST(SystemdUserManager, SetUnitCpuSendsBothPropertiesAsRuntimeUnsignedSixtyFour) {
  FakeSystemdConfig config;
  config.units["app-foo.scope"] = fakeUnit(900'000, 100);
  World w(config);
  REQUIRE_WORLD(w);

  // 200'000 microseconds per second is 20 % of one CPU and 10'000 is 1 %. The last case sends the
  // unset value explicitly for both properties; leaving them out of the call would keep the 10'000
  // and 1 of the case before.
  const UnitCpu cases[] = {
      {200'000, kSystemdWeightIdle},    // 20 % and idle
      {10'000, 1},                      // the smallest real weight
      {kSystemdUnset, kSystemdUnset},   // back to no quota, default weight
  };
  for (const auto& cpu : cases) {
    SCOPED_TRACE(testing::Message() << cpu.quotaPerSecUSec << "/" << cpu.weight);
    w.manager->clearCalls();
    const BusStatus status = w.client->setUnitCpu("app-foo.scope", cpu);
    EXPECT_TRUE(status.ok()) << status.name << ": " << status.message;

    const auto calls = w.manager->calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].path, kManagerPath);
    EXPECT_EQ(calls[0].interface, kManagerInterface);
    EXPECT_EQ(calls[0].member, "SetUnitProperties");
    EXPECT_EQ(calls[0].signature, "sba(sv)");
    EXPECT_EQ(calls[0].unit, "app-foo.scope");
    // The runtime flag tells systemd to apply the change without making it persistent, so a budget
    // does not become part of the user's lasting unit configuration.
    EXPECT_EQ(calls[0].runtime, true);
    EXPECT_EQ(sent(calls[0]), (std::vector<Sent>{u64("CPUQuotaPerSecUSec", cpu.quotaPerSecUSec),
                                                 u64("CPUWeight", cpu.weight)}));
    // The manager took it, and reading it back gives the same.
    const auto unit = w.manager->unit("app-foo.scope");
    // Must be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->quotaPerSecUSec, cpu.quotaPerSecUSec);
    EXPECT_EQ(unit->weight, cpu.weight);
    // This read makes further calls to the manager, which is why it comes after the check of the
    // recorded calls and why each round begins by clearing the record.
    EXPECT_EQ(w.client->unitCpu("app-foo.scope"), cpu);
  }
}

TEST(SystemdUserManager, AValueTheManagerRejectsComesBackAsInvalidArgs) {
  FakeSystemdConfig config;
  config.units["app-foo.scope"] = fakeUnit(900'000, 100);
  World w(config);
  REQUIRE_WORLD(w);
  // Weights run from 1 to 10'000, with 0 for idle, so 10'001 is the first value out of range. The
  // quota beside it is valid, and the unit still has weight 100 afterwards: the rejected call did
  // not change it.
  const BusStatus status = w.client->setUnitCpu("app-foo.scope", {200'000, 10'001});
  EXPECT_LT(status.error, 0);
  EXPECT_EQ(status.name, "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(w.manager->unit("app-foo.scope")->weight, 100U);
}

// ---------------------------------------------------------------------------
// Transient scope and moving back

TEST(SystemdUserManager, StartScopeSendsPidsSliceDescriptionAndBudgetWithModeFail) {
  const struct {
    const char* what;
    // When this is empty the client must leave the Slice property out altogether, not send an
    // empty string; the expected list below is built the same way.
    std::optional<std::string> slice;
  } cases[] = {{"in a slice", "app-background.slice"}, {"without a slice", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    REQUIRE_WORLD(w);
    const UnitCpu cpu{150'000, kSystemdWeightIdle};
    const BusStatus status = w.client->startScope("app-ww-4242.scope", c.slice, 4242, cpu);
    EXPECT_TRUE(status.ok()) << status.name << ": " << status.message;

    const auto calls = w.manager->calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].path, kManagerPath);
    EXPECT_EQ(calls[0].interface, kManagerInterface);
    EXPECT_EQ(calls[0].member, "StartTransientUnit");
    EXPECT_EQ(calls[0].signature, "ssa(sv)a(sa(sv))");
    EXPECT_EQ(calls[0].unit, "app-ww-4242.scope");
    // With mode "fail", systemd refuses the request if it conflicts with a job already queued,
    // where "replace" would push that job aside.
    EXPECT_EQ(calls[0].mode, "fail");
    // The last argument of StartTransientUnit lists auxiliary units to create along with the main
    // one. The client needs none, but the signature still requires the empty array.
    EXPECT_TRUE(calls[0].aux.empty());
    // Built in the order the client sends: the pid, the slice if there is one, the description,
    // then quota and weight. The comparison is exact, so reordering the properties in the client
    // breaks this test even though systemd would accept them.
    std::vector<Sent> expected = {pids({4242})};
    if (c.slice) expected.push_back(text("Slice", *c.slice));
    expected.push_back(text("Description", "WattWarden background budget for pid 4242"));
    expected.push_back(u64("CPUQuotaPerSecUSec", 150'000));
    expected.push_back(u64("CPUWeight", 0));
    EXPECT_EQ(sent(calls[0]), expected);

    const auto unit = w.manager->unit("app-ww-4242.scope");
    ASSERT_TRUE(unit);
    EXPECT_TRUE(unit->transient);
    EXPECT_EQ(unit->pids, std::vector<uint32_t>{4242});
    EXPECT_EQ(unit->slice, c.slice.value_or(""));
    EXPECT_EQ(w.client->unitCpu("app-ww-4242.scope"), cpu);
  }
}

// systemd moves a process into a unit only when the unit is delegated.
TEST(SystemdUserManager, AttachSendsTheUnitAnEmptySubgroupAndThePid) {
  for (const bool delegated : {true, false}) {
    SCOPED_TRACE(delegated ? "delegated" : "not delegated");
    FakeSystemdConfig config;
    // The unit already holds process 100, so the result {100, 4242} in the delegated case shows
    // that attaching adds to a unit's processes and does not replace them.
    config.units["app-foo.scope"] = fakeUnit(UINT64_MAX, UINT64_MAX, {100});
    config.units["app-foo.scope"].delegated = delegated;
    World w(config);
    REQUIRE_WORLD(w);
    // Puts 4242 in a scope first so that the move has a source to record. The calls are cleared
    // afterwards, which leaves the attach as the only one counted.
    ASSERT_TRUE(w.client->startScope("app-ww-4242.scope", std::nullopt, 4242, {}).ok());
    w.manager->clearCalls();

    const BusStatus status = w.client->attach("app-foo.scope", 4242);
    const auto calls = w.manager->calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].path, kManagerPath);
    EXPECT_EQ(calls[0].interface, kManagerInterface);
    EXPECT_EQ(calls[0].member, "AttachProcessesToUnit");
    EXPECT_EQ(calls[0].signature, "ssau");
    EXPECT_EQ(calls[0].unit, "app-foo.scope");
    // An empty subgroup names the unit's own cgroup and not a group below it.
    EXPECT_EQ(calls[0].subcgroup, "");
    EXPECT_EQ(calls[0].pids, std::vector<uint32_t>{4242});

    const auto moves = w.manager->moves();
    if (delegated) {
      EXPECT_TRUE(status.ok()) << status.name << ": " << status.message;
      ASSERT_EQ(moves.size(), 1U);
      EXPECT_EQ(moves[0].pid, 4242U);
      EXPECT_EQ(moves[0].from, "app-ww-4242.scope");
      EXPECT_EQ(moves[0].to, "app-foo.scope");
      EXPECT_EQ(w.manager->unit("app-foo.scope")->pids, (std::vector<uint32_t>{100, 4242}));
    } else {
      // sd-bus maps the D-Bus error InvalidArgs to -EINVAL, the same number the client uses for
      // input it refuses itself. Only the name and message, checked next, show that this one came
      // from the manager.
      EXPECT_EQ(status.error, -EINVAL);
      EXPECT_EQ(status.name, "org.freedesktop.DBus.Error.InvalidArgs");
      EXPECT_EQ(status.message, "Process migration not available on non-delegated units.");
      EXPECT_TRUE(moves.empty());
      EXPECT_EQ(w.manager->unit("app-ww-4242.scope")->pids, std::vector<uint32_t>{4242});
    }
  }
}

// pid 0 stands for the caller in systemd's API: never sent.
TEST(SystemdUserManager, PidsThatAreNoProcessAreRefusedWithoutACall) {
  FakeSystemdConfig config;
  // The unit exists, so a refusal below can only be about the pid.
  config.units["app-foo.scope"] = FakeUnit{};
  World w(config);
  REQUIRE_WORLD(w);
  // Pids travel as unsigned 32-bit numbers, so -1 would reach the manager as 4294967295. The check
  // has to be made while the value is still signed.
  for (const int32_t pid : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(w.client->startScope("app-ww.scope", std::nullopt, pid, {}).error, -EINVAL);
    EXPECT_EQ(w.client->attach("app-foo.scope", pid).error, -EINVAL);
  }
  EXPECT_TRUE(w.manager->calls().empty());
}

// ---------------------------------------------------------------------------
// Errors passed back

TEST(SystemdUserManager, ARefusingManagerGivesItsErrorNameForEveryCall) {
  FakeSystemdConfig config;
  config.units["app-foo.scope"] = FakeUnit{};
  // No refuseOnly list is given, so the refusal applies to each method the client calls here,
  // property reads included.
  config.refuseWith = testenv::kAccessDenied;
  World w(config);
  REQUIRE_WORLD(w);

  // unitCpu returns the values and reports its status through the pointer, so it runs ahead of the
  // table; the other three return their status directly.
  BusStatus read;
  EXPECT_FALSE(w.client->unitCpu("app-foo.scope", &read));
  const struct {
    const char* what;
    BusStatus status;
  } cases[] = {
      {"unitCpu", read},
      {"setUnitCpu", w.client->setUnitCpu("app-foo.scope", {100'000, 0})},
      {"startScope", w.client->startScope("app-ww-7.scope", "app.slice", 7, {100'000, 0})},
      {"attach", w.client->attach("app-foo.scope", 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // sd-bus translates the D-Bus error AccessDenied to -EACCES. The name and the number are
    // checked together because callers get both.
    EXPECT_EQ(c.status.error, -EACCES);
    EXPECT_EQ(c.status.name, "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_FALSE(c.status.message.empty());
  }
  // version() has no status to fill in, so a refusal looks the same to its caller as a manager
  // that is not there.
  EXPECT_FALSE(w.client->version());
  // Nothing changed.
  EXPECT_EQ(w.manager->unit("app-foo.scope")->weight, kSystemdUnset);
  EXPECT_FALSE(w.manager->unit("app-ww-7.scope"));
  EXPECT_TRUE(w.manager->moves().empty());
}

TEST(SystemdUserManager, AUnitThatVanishedAfterItsLookupIsNoSuchUnit) {
  FakeSystemdConfig config;
  config.units["app-foo-1234.scope"] = fakeUnit(UINT64_MAX, 100);
  // A vanishing unit still answers lookups and property reads, but a change to it finds no unit.
  // This reproduces a unit that ends between the client's read and its write.
  config.vanishing = {"app-foo-1234.scope"};
  World w(config);
  REQUIRE_WORLD(w);

  EXPECT_EQ(w.client->unitCpu("app-foo-1234.scope"), (UnitCpu{kSystemdUnset, 100}));
  const BusStatus status = w.client->setUnitCpu("app-foo-1234.scope", {100'000, 0});
  EXPECT_LT(status.error, 0);
  EXPECT_EQ(status.name, "org.freedesktop.systemd1.NoSuchUnit");
  EXPECT_NE(status.message.find("app-foo-1234.scope"), std::string::npos) << status.message;
}

// ---------------------------------------------------------------------------
// No bus, no manager, a manager that never answers

TEST(SystemdUserManager, NoBusToReachGivesNoConnection) {
  ScratchDir dir;
  const std::string nothing = "unix:path=" + (dir.path() / "nothing-listens").string();
  // Two ways to fail: a well-formed address where nothing listens, and a string that is no address
  // at all. Both must give a null client.
  EXPECT_FALSE(SystemdUserManager::connect(nothing));
  EXPECT_FALSE(SystemdUserManager::connect("not an address"));

  // The user's bus, from the environment, when nothing is there.
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", nothing);
  // Without a session address sd-bus falls back to the socket "bus" in this directory, so it is
  // pointed at the scratch directory too; otherwise the test could reach the real bus of whoever
  // runs it.
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  EXPECT_FALSE(SystemdUserManager::connect());
}

TEST(SystemdUserManager, ConnectsToTheUserBusNamedByTheEnvironment) {
  FakeSystemdConfig config;
  config.version = "247.3";
  World w(config);
  REQUIRE_WORLD(w);
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", w.bus.address());
  const auto client = SystemdUserManager::connect();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->version(), "247.3");
}

TEST(SystemdUserManager, ABusWithoutAManagerHasNoVersionAndRefusesCalls) {
  ScratchDir dir;
  PrivateBus bus(dir.path());
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon missing";
  const auto client = SystemdUserManager::connect(bus.address());
  // Connecting needs only the bus, not a manager on it. A client that exists therefore says
  // nothing about systemd; the first answer from version() does.
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->version());
  EXPECT_FALSE(client->controlGroup());
  BusStatus status;
  EXPECT_FALSE(client->unitCpu("app-foo.scope", &status));
  // This error comes from the bus daemon, which sends it when nobody owns the requested name and
  // it cannot start a service for it.
  EXPECT_EQ(status.name, "org.freedesktop.DBus.Error.ServiceUnknown");
  const BusStatus set = client->setUnitCpu("app-foo.scope", {100'000, 0});
  EXPECT_LT(set.error, 0);
  EXPECT_EQ(set.name, "org.freedesktop.DBus.Error.ServiceUnknown");
}

// These two wait out the client's own call timeout (about 2 s) on purpose.
TEST(SystemdUserManager, APeerThatNeverAnswersCostsOneTimeoutAndNoMore) {
  using Clock = std::chrono::steady_clock;
  // Leaves slack above the client's own timeout for a slow machine, yet stays far below the 25 s
  // that sd-bus waits by default, so a call made without the shorter timeout fails the test.
  constexpr auto kBound = std::chrono::seconds(5);
  ScratchDir dir;

  // A socket that takes connections and never says a word.
  const std::string path = (dir.path() / "silent").string();
  // The socket listens but accept is never called. The kernel still completes the connection from
  // the backlog, so the client gets through and then waits for an authentication reply that does
  // not come.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, to leave room for the terminating zero: copy() does not write one, and the path
  // ends properly only because addr was zeroed.
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  auto start = Clock::now();
  EXPECT_FALSE(SystemdUserManager::connect("unix:path=" + path));
  EXPECT_LT(Clock::now() - start, kBound);
  ::close(fd);

  // A manager that owns its name and never reads its messages.
  PrivateBus bus(dir.path());
  // The silent socket above has been checked by now, so a machine without the daemon skips only
  // the second half.
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon missing";
  sd_bus* raw = nullptr;
  ASSERT_GE(sd_bus_new(&raw), 0);
  // Owns the connection from here on, so an ASSERT that returns early still closes it.
  std::unique_ptr<sd_bus, decltype(&sd_bus_close_unref)> silent(raw, &sd_bus_close_unref);
  ASSERT_GE(sd_bus_set_address(raw, bus.address().c_str()), 0);
  ASSERT_GE(sd_bus_set_bus_client(raw, 1), 0);
  ASSERT_GE(sd_bus_start(raw), 0);
  // Waits for the bus to grant the name. After this nothing processes the connection, so calls
  // addressed to the manager are delivered and stay unanswered.
  ASSERT_GE(sd_bus_request_name(raw, "org.freedesktop.systemd1", 0), 0);

  const auto client = SystemdUserManager::connect(bus.address());
  // This succeeds because the bus daemon, and not the silent manager, answers the greeting. Only
  // the call below has to wait.
  ASSERT_TRUE(client);
  start = Clock::now();
  const BusStatus status = client->setUnitCpu("app-foo.scope", {100'000, 0});
  EXPECT_EQ(status.error, -ETIMEDOUT);
  EXPECT_LT(Clock::now() - start, kBound);
}

// ---------------------------------------------------------------------------
// Shared between threads

TEST(SystemdUserManager, CallsFromSeveralThreadsAreServedOneAtATime) {
  FakeSystemdConfig config;
  // Each thread gets its own unit, so what it reads back must be what it just wrote; a reply
  // delivered to the wrong thread shows up as a mismatch.
  for (int i = 0; i < 4; ++i) config.units["app-" + std::to_string(i) + ".scope"] = FakeUnit{};
  World w(config);
  REQUIRE_WORLD(w);
  std::vector<std::thread> threads;
  // One element per thread, so the threads can count without a lock. They are joined before the
  // vector is read, which also keeps the references captured by the lambda valid.
  std::vector<int> failures(4, 0);
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      const std::string unit = "app-" + std::to_string(i) + ".scope";
      for (uint64_t k = 1; k <= 20; ++k) {
        // Values differ from round to round, from 10'000 with weight 1 to 200'000 with weight 20,
        // so a stale answer from the round before is noticed too.
        const UnitCpu cpu{k * 10'000, k};
        if (!w.client->setUnitCpu(unit, cpu).ok() || w.client->unitCpu(unit) != cpu ||
            w.client->version() != "252.36-1~deb12u1") {
          ++failures[i];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  // 4 threads times 20 rounds. The set is the first operand of the condition above, so it runs in
  // each round even when an earlier round failed.
  EXPECT_EQ(w.manager->callsTo("SetUnitProperties").size(), 80U);
}

// ---------------------------------------------------------------------------
// A real systemd user manager
//
// systemd --user runs on this kind of machine too when it is given what it
// checks for: /run/systemd/system (in a mount namespace of its own, so the
// host sees nothing), a cgroup of its own in each hierarchy it uses and a
// runtime directory. Its dbus.socket listens on $XDG_RUNTIME_DIR/bus; the first
// client there starts dbus.service, and only then does the manager join that
// bus. As root it may move any process.

class RealUserManager {
 public:
  // Checks what the manager needs, one thing after another. The first that is missing leaves its
  // reason in why_ and pid_ at -1, so the test skips and the destructor has no process to stop.
  explicit RealUserManager(const fs::path& dir) : runtime_(dir / "runtime") {
    if (::geteuid() != 0) {
      why_ = "needs root";
      return;
    }
    if (::access(kSystemd, X_OK) != 0) {
      why_ = std::string(kSystemd) + " is missing";
      return;
    }
    // The process id separates test runs going on at the same time, and the counter separates
    // several managers within one run.
    const std::string name = "ww-test-sd-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter()++);
    // On a machine with a hybrid layout these are systemd's own named hierarchy and the unified
    // one. A hierarchy that is absent or refuses the new directory is passed over; one is enough
    // to go on.
    for (const char* root : {"/sys/fs/cgroup/systemd", "/sys/fs/cgroup/unified"}) {
      if (!fs::exists(fs::path(root) / "cgroup.procs")) continue;
      std::error_code ec;
      fs::create_directory(fs::path(root) / name, ec);
      if (ec) continue;
      cgroups_.push_back(fs::path(root) / name);
    }
    if (cgroups_.empty()) {
      why_ = "no cgroup hierarchy to give it";
      return;
    }
    controlGroup_ = "/" + name;
    const fs::path runtime = runtime_;
    const fs::path home = dir / "home";
    fs::create_directories(runtime);
    fs::create_directories(home);
    // A runtime directory has to be accessible to its owner alone, as the XDG specification
    // demands.
    fs::permissions(runtime, fs::perms::owner_all);
    const std::string address = busAddress();
    const std::string log = (dir / "systemd.log").string();
    const std::vector<fs::path> cgroups = cgroups_;

    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
      }
      // Covers /run/systemd where it exists, and otherwise all of /run, because a mount needs an
      // existing directory and creating one at this point would change the host.
      const char* runDir = fs::exists("/run/systemd") ? "/run/systemd" : "/run";
      // The order is essential. The new namespace comes first, then its mounts are made private,
      // and only then is the tmpfs mounted; with shared propagation the mount would appear on the
      // host as well. On failure _exit leaves without running the exit handlers copied from the
      // test process.
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", runDir, "tmpfs", 0, "mode=0755") != 0) {
        ::_exit(121);
      }
      std::error_code ec;
      fs::create_directories("/run/systemd/system", ec);
      // The child moves itself, before the exec and under the pid it keeps, so the manager finds
      // itself in these cgroups from its first moment while the test process stays where it was.
      for (const auto& cg : cgroups) writeText(cg / "cgroup.procs", std::to_string(::getpid()));
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("XDG_CONFIG_HOME");
      ::setenv("SYSTEMD_LOG_TARGET", "console", 1);
      ::setenv("SYSTEMD_LOG_LEVEL", "notice", 1);
      ::execl(kSystemd, "systemd", "--user", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0) why_ = "fork failed";
  }
  // A copy would signal the same process and remove the same cgroups a second time.
  RealUserManager(const RealUserManager&) = delete;
  RealUserManager& operator=(const RealUserManager&) = delete;

  // The manager is stopped before its cgroups are cleared, so that it is not still starting units
  // in them. The cgroups are cleaned even if the fork failed, since they were made before it.
  ~RealUserManager() {
    if (pid_ > 0) {
      // It stops its units and leaves on SIGTERM; whatever is still in its
      // cgroups after a few seconds goes with SIGKILL.
      ::kill(pid_, SIGTERM);
      if (!reaped(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        reaped(std::chrono::seconds(5));
      }
    }
    for (const auto& cg : cgroups_) {
      killAllIn(cg);
      removeTree(cg);
    }
  }

  // Why it cannot run here, or "" when it was started.
  const std::string& whyNot() const { return why_; }
  const std::string& controlGroup() const { return controlGroup_; }
  // The user bus the manager serves, as a session would find it.
  std::string busAddress() const { return "unix:path=" + (runtime_ / "bus").string(); }

 private:
  static constexpr const char* kSystemd = "/lib/systemd/systemd";
  static int& counter() {
    static int n = 0;
    return n;
  }

  // Polls without blocking so that the wait can be bounded. On success pid_ becomes -1, because
  // the number may belong to another process once the child is reaped. False means that the time
  // ran out and the child has not been collected.
  bool reaped(std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  static void killAllIn(const fs::path& cg) {
    std::error_code ec;
    // The group itself is listed first, since the recursive iterator yields only what lies below
    // it. An error during the walk ends it, and the groups found so far are still handled.
    std::vector<fs::path> dirs = {cg};
    for (auto it = fs::recursive_directory_iterator(cg, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec)) dirs.push_back(it->path());
    }
    for (const auto& d : dirs) {
      std::istringstream procs(testenv::readText(d / "cgroup.procs"));
      for (pid_t pid; procs >> pid;) ::kill(pid, SIGKILL);
    }
  }

  // cgroup directories go bottom-up, each once it is empty of processes.
  static void removeTree(const fs::path& cg) {
    // Killed processes leave their cgroup with a delay, and rmdir fails while any remain, so the
    // whole pass is repeated until it works or the time is up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      std::error_code ec;
      std::vector<fs::path> dirs;
      for (auto it = fs::recursive_directory_iterator(cg, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) dirs.push_back(it->path());
      }
      // A directory's path is longer than its parent's, so sorting by length, longest first, puts
      // children before parents.
      std::sort(dirs.begin(), dirs.end(),
                [](const fs::path& a, const fs::path& b) { return a.string().size() > b.string().size(); });
      // Plain rmdir and not a recursive delete: the control files in a cgroup cannot be unlinked,
      // but the kernel removes a group together with them once it has no processes or child
      // groups.
      for (const auto& d : dirs) ::rmdir(d.c_str());
      if (::rmdir(cg.c_str()) == 0 || errno == ENOENT) return;
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  fs::path runtime_;
  std::string why_;
  std::string controlGroup_;
  // Holds only the directories this object created, which makes it the complete list of what the
  // destructor may kill in and remove.
  std::vector<fs::path> cgroups_;
  pid_t pid_ = -1;
};

// A child that waits to be killed.
class Sleeper {
 public:
  Sleeper() {
    pid_ = ::fork();
    if (pid_ == 0) {
      // pause() returns after a handled signal, hence the loop. The child must never leave this
      // constructor, or it would go on running the tests as a second process.
      for (;;) ::pause();
    }
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  ~Sleeper() {
    // Needed for a failed fork: pid_ is then -1, and kill(-1) would signal all the processes the
    // user may reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }
  // The 0:: line of /proc/PID/cgroup.
  std::string cgroup() const {
    std::istringstream in(testenv::readText("/proc/" + std::to_string(pid_) + "/cgroup"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("0::", 0) == 0) return line.substr(3);
    }
    // Empty when the process has no such line, which matches no expected path; a caller that polls
    // just keeps waiting until its deadline.
    return {};
  }

 private:
  pid_t pid_ = -1;
};

TEST(SystemdUserManagerRealManager, TakesWhatTheClientSendsAndAnswersAsTheStandInDoes) {
  ScratchDir dir;
  // Declared after the scratch directory and before the child processes below, so those are reaped
  // first, then the manager stops, and its runtime directory and log go last.
  RealUserManager manager(dir.path());
  if (!manager.whyNot().empty()) GTEST_SKIP() << "no real user manager: " << manager.whyNot();

  // It takes a moment to listen, start the bus and take its name there.
  std::unique_ptr<SystemdUserManager> client;
  std::optional<std::string> version;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A failed connect is tried again with a new client, but once connected the same client keeps
  // asking: its connection is what starts the bus service, and the manager may take its name there
  // later.
  while (!version && std::chrono::steady_clock::now() < deadline) {
    if (!client) client = SystemdUserManager::connect(manager.busAddress());
    if (client) version = client->version();
    if (!version) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!version) {
    GTEST_SKIP() << "systemd --user did not come up here: "
                 << testenv::readText(dir.path() / "systemd.log");
  }
  // The cast is needed because isdigit is undefined for negative values, which a plain char can
  // hold.
  EXPECT_TRUE(!version->empty() && std::isdigit(static_cast<unsigned char>((*version)[0])))
      << *version;
  EXPECT_EQ(client->controlGroup(), manager.controlGroup());

  Sleeper first;
  Sleeper second;
  ASSERT_GT(first.pid(), 0);
  ASSERT_GT(second.pid(), 0);
  const std::string scope = "ww-test-" + std::to_string(first.pid()) + ".scope";
  const UnitCpu budget{150'000, kSystemdWeightIdle};
  BusStatus status = client->startScope(scope, "app.slice", first.pid(), budget);
  ASSERT_TRUE(status.ok()) << status.name << ": " << status.message;
  // The reply comes with the start job queued; the move follows when it runs.
  const std::string inScope = manager.controlGroup() + "/app.slice/" + scope;
  const auto moved = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (first.cgroup() != inScope && std::chrono::steady_clock::now() < moved) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Repeats the loop's condition so that a timeout is reported together with the cgroup the
  // process was really in.
  EXPECT_EQ(first.cgroup(), inScope);
  EXPECT_EQ(client->unitCpu(scope, &status), budget) << status.name << ": " << status.message;

  // Match Charger's smooth actuator rewrites the quota alone; the weight stays.
  status = client->setUnitQuota(scope, 420'000);
  EXPECT_TRUE(status.ok()) << status.name << ": " << status.message;
  // 420'000 is 42 % of one CPU. The weight must still be idle, as it was set when the scope
  // started.
  EXPECT_EQ(client->unitCpu(scope), (UnitCpu{420'000, kSystemdWeightIdle}));

  // Budget off again: no quota, the default weight.
  const UnitCpu none{kSystemdUnset, kSystemdUnset};
  status = client->setUnitCpu(scope, none);
  EXPECT_TRUE(status.ok()) << status.name << ": " << status.message;
  EXPECT_EQ(client->unitCpu(scope), none);

  // The refusals the stand-in imitates, with the same names and messages.
  const struct {
    const char* what;
    BusStatus status;
    const char* name;
    std::string message;
  } refusals[] = {
      {"a weight out of range", client->setUnitCpu(scope, {100'000, 10'001}),
       testenv::kInvalidArgs, "Value specified in CPUWeight is out of range"},
      {"an unknown unit", client->setUnitCpu("ww-test-none.scope", budget), testenv::kNoSuchUnit,
       "Unit ww-test-none.scope not found."},
      {"the same scope twice", client->startScope(scope, std::nullopt, second.pid(), budget),
       testenv::kUnitExists, "Unit " + scope + " was already loaded or has a fragment file."},
      {"into a unit that is not delegated", client->attach(scope, second.pid()),
       testenv::kInvalidArgs, "Process migration not available on non-delegated units."},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_LT(r.status.error, 0);
    EXPECT_EQ(r.status.name, r.name);
    EXPECT_EQ(r.status.message, r.message);
  }
  BusStatus missing;
  EXPECT_FALSE(client->unitCpu("ww-test-none.scope", &missing));
  EXPECT_EQ(missing.name, testenv::kNoSuchUnit);
  EXPECT_EQ(missing.message, "Unit ww-test-none.scope not loaded.");
  // Two of the refused calls named the second child, one to start a scope with it and one to
  // attach it; neither may have moved it.
  EXPECT_NE(second.cgroup(), inScope);
}

// The band asks the real manager too: here its cgroup has no cpu controller
// (the unified hierarchy of this machine has none), so the band falls back
// and says why.
TEST(SystemdUserManagerRealManager, TheBandPassesOverAManagerWithoutTheCpuController) {
  ScratchDir dir;
  RealUserManager manager(dir.path());
  if (!manager.whyNot().empty()) GTEST_SKIP() << "no real user manager: " << manager.whyNot();
  std::optional<std::string> version;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!version && std::chrono::steady_clock::now() < deadline) {
    if (auto client = SystemdUserManager::connect(manager.busAddress())) version = client->version();
    if (!version) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!version) GTEST_SKIP() << "systemd --user did not come up here";
  const auto controllers =
      testenv::readText("/sys/fs/cgroup/unified" + manager.controlGroup() + "/cgroup.controllers");
  // This test covers only a manager that lacks the controller. Where it is present the expected
  // text would not apply, so the test skips.
  if (controllers.find("cpu") != std::string::npos) GTEST_SKIP() << "this manager has the cpu controller";

  BudgetEnvironment env;
  env.busAddress = manager.busAddress();
  // Keeps the band's journal in the scratch directory, away from the one a running band of this
  // user may have.
  env.journalDir = dir.path().string();
  env.useCgroupfs = false;
  BandBudget band(env);
  band.configure({25, BandHolder::kApplication});
  const BandMechanism m = band.mechanism();
  EXPECT_FALSE(m.capsCpu);
  EXPECT_EQ(m.description,
            "priority only (I/O priority idle, efficiency cores and utilisation clamp where the "
            "machine has them), no CPU budget: the systemd user manager (" +
                *version + ") was not delegated the cpu controller");
}

// ---------------------------------------------------------------------------
// The stand-in's own answers that the client does not use, as systemd gives them

TEST(FakeSystemdManager, AnswersGetUnitByPidAndGetAllLikeTheManager) {
  FakeSystemdConfig config;
  config.units["app-foo.scope"] = fakeUnit(300'000, 0, {77});
  World w(config);
  REQUIRE_WORLD(w);

  sd_bus* raw = nullptr;
  ASSERT_GE(sd_bus_new(&raw), 0);
  std::unique_ptr<sd_bus, decltype(&sd_bus_close_unref)> bus(raw, &sd_bus_close_unref);
  ASSERT_GE(sd_bus_set_address(raw, w.bus.address().c_str()), 0);
  ASSERT_GE(sd_bus_set_bus_client(raw, 1), 0);
  ASSERT_GE(sd_bus_start(raw), 0);

  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  ASSERT_GE(sd_bus_call_method(raw, "org.freedesktop.systemd1", kManagerPath, kManagerInterface,
                               "GetUnitByPID", &error, &reply, "u", 77U),
            0);
  const char* path = nullptr;
  // The string belongs to the reply and is valid only as long as the message, so both comparisons
  // come before the unref.
  ASSERT_GT(sd_bus_message_read(reply, "o", &path), 0);
  EXPECT_STREQ(path, "/org/freedesktop/systemd1/unit/app_2dfoo_2escope");
  EXPECT_EQ(FakeSystemdManager::unitPath("app-foo.scope"), path);
  // sd_bus_message_unref returns null, which resets the variable before the next call, one that is
  // expected to fail and give no reply.
  reply = sd_bus_message_unref(reply);

  EXPECT_LT(sd_bus_call_method(raw, "org.freedesktop.systemd1", kManagerPath, kManagerInterface,
                               "GetUnitByPID", &error, &reply, "u", 78U),
            0);
  EXPECT_STREQ(error.name, "org.freedesktop.systemd1.NoUnitForPID");
  // Freeing also resets the error to its empty state. That is required here, because sd-bus
  // rejects a call that is handed an error already set.
  sd_bus_error_free(&error);

  ASSERT_GE(sd_bus_call_method(raw, "org.freedesktop.systemd1",
                               "/org/freedesktop/systemd1/unit/app_2dfoo_2escope", kProperties,
                               "GetAll", &error, &reply, "s", "org.freedesktop.systemd1.Scope"),
            0);
  const char* first = nullptr;
  const char* second = nullptr;
  uint64_t quota = 0;
  // Starts at 1 because the expected weight is 0; a read that left the variable untouched would
  // otherwise pass.
  uint64_t weight = 1;
  EXPECT_GT(sd_bus_message_read(reply, "a{sv}", 2, &first, "t", &quota, &second, "t", &weight), 0);
  EXPECT_STREQ(first, "CPUQuotaPerSecUSec");
  EXPECT_STREQ(second, "CPUWeight");
  EXPECT_EQ(quota, 300'000U);
  EXPECT_EQ(weight, 0U);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
}

}  // namespace
}  // namespace ww::lnx
