// The systemd user manager client against a stand-in manager on a real
// (private) dbus-daemon: what goes on the wire for each call, and what comes
// back when the manager refuses, a unit has gone, or nobody answers.
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "fake_systemd_manager.h"
#include "linux_test_support.h"
#include "platform/linux/systemd_manager.h"
#include "private_bus.h"

namespace ww::lnx {
namespace {

using testenv::FakeCall;
using testenv::FakeSystemdConfig;
using testenv::FakeSystemdManager;
using testenv::FakeUnit;
using testenv::fakeUnit;
using testenv::PrivateBus;
using testenv::ScopedEnv;
using testenv::ScratchDir;

constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// A private bus with a stand-in manager on it and a client connected to it.
struct World {
  explicit World(FakeSystemdConfig config = {}) : bus(dir.path()) {
    if (bus.address().empty()) return;
    manager.emplace(bus.address(), std::move(config));
    if (manager->ready()) client = SystemdUserManager::connect(bus.address());
  }
  bool up() const { return client != nullptr; }

  ScratchDir dir;
  PrivateBus bus;
  std::optional<FakeSystemdManager> manager;
  std::unique_ptr<SystemdUserManager> client;
};

#define REQUIRE_WORLD(w)                                                   \
  do {                                                                     \
    if ((w).bus.address().empty()) GTEST_SKIP() << "dbus-daemon missing"; \
    ASSERT_TRUE((w).manager && (w).manager->ready());                      \
    ASSERT_TRUE((w).up());                                                 \
  } while (0)

// name, type and value of one (sv) entry, for exact comparisons.
struct Sent {
  std::string name, type;
  testenv::FakeProperty::Value value;
  bool operator==(const Sent&) const = default;
};
std::vector<Sent> sent(const FakeCall& call) {
  std::vector<Sent> out;
  for (const auto& p : call.properties) out.push_back({p.name, p.type, p.value});
  return out;
}
void PrintTo(const Sent& s, std::ostream* os) {
  *os << s.name << " " << s.type << " ";
  std::visit(
      [os](const auto& v) {
        using T = std::decay_t<decltype(v)>;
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
  config.units["app-foo.scope"] = fakeUnit(250'000, 0);
  config.units["app-gnome-org.gnome.Terminal@1.service"] =
      fakeUnit(UINT64_MAX, 42);
  World w(config);
  REQUIRE_WORLD(w);

  const struct {
    const char* unit;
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
    BusStatus status{-1, "stale", "stale"};
    EXPECT_EQ(w.client->unitCpu(c.unit, &status), c.cpu);
    EXPECT_TRUE(status.ok()) << status.name << ": " << status.message;

    const auto calls = w.manager->calls();
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0].path, kManagerPath);
    EXPECT_EQ(calls[0].interface, kManagerInterface);
    EXPECT_EQ(calls[0].member, "GetUnit");
    EXPECT_EQ(calls[0].signature, "s");
    EXPECT_EQ(calls[0].unit, c.unit);
    const char* names[] = {"CPUQuotaPerSecUSec", "CPUWeight"};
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
  status = {};
  EXPECT_FALSE(w.client->unitCpu("graphical-session.target", &status));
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
    EXPECT_EQ(calls[0].runtime, true);
    EXPECT_EQ(sent(calls[0]), (std::vector<Sent>{u64("CPUQuotaPerSecUSec", cpu.quotaPerSecUSec),
                                                 u64("CPUWeight", cpu.weight)}));
    // The manager took it, and reading it back gives the same.
    const auto unit = w.manager->unit("app-foo.scope");
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->quotaPerSecUSec, cpu.quotaPerSecUSec);
    EXPECT_EQ(unit->weight, cpu.weight);
    EXPECT_EQ(w.client->unitCpu("app-foo.scope"), cpu);
  }
}

TEST(SystemdUserManager, AValueTheManagerRejectsComesBackAsInvalidArgs) {
  FakeSystemdConfig config;
  config.units["app-foo.scope"] = fakeUnit(900'000, 100);
  World w(config);
  REQUIRE_WORLD(w);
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
    EXPECT_EQ(calls[0].mode, "fail");
    EXPECT_TRUE(calls[0].aux.empty());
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

TEST(SystemdUserManager, AttachSendsTheUnitAnEmptySubgroupAndThePid) {
  FakeSystemdConfig config;
  config.units["app-foo.scope"] = fakeUnit(UINT64_MAX, UINT64_MAX, {100});
  World w(config);
  REQUIRE_WORLD(w);
  ASSERT_TRUE(w.client->startScope("app-ww-4242.scope", std::nullopt, 4242, {}).ok());
  w.manager->clearCalls();

  const BusStatus status = w.client->attach("app-foo.scope", 4242);
  EXPECT_TRUE(status.ok()) << status.name << ": " << status.message;
  const auto calls = w.manager->calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].path, kManagerPath);
  EXPECT_EQ(calls[0].interface, kManagerInterface);
  EXPECT_EQ(calls[0].member, "AttachProcessesToUnit");
  EXPECT_EQ(calls[0].signature, "ssau");
  EXPECT_EQ(calls[0].unit, "app-foo.scope");
  EXPECT_EQ(calls[0].subcgroup, "");
  EXPECT_EQ(calls[0].pids, std::vector<uint32_t>{4242});

  const auto moves = w.manager->moves();
  ASSERT_EQ(moves.size(), 1U);
  EXPECT_EQ(moves[0].pid, 4242U);
  EXPECT_EQ(moves[0].from, "app-ww-4242.scope");
  EXPECT_EQ(moves[0].to, "app-foo.scope");
  EXPECT_EQ(w.manager->unit("app-foo.scope")->pids, (std::vector<uint32_t>{100, 4242}));
}

// pid 0 stands for the caller in systemd's API: never sent.
TEST(SystemdUserManager, PidsThatAreNoProcessAreRefusedWithoutACall) {
  FakeSystemdConfig config;
  config.units["app-foo.scope"] = FakeUnit{};
  World w(config);
  REQUIRE_WORLD(w);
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
  config.refuseWith = testenv::kAccessDenied;
  World w(config);
  REQUIRE_WORLD(w);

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
    EXPECT_EQ(c.status.error, -EACCES);
    EXPECT_EQ(c.status.name, "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_FALSE(c.status.message.empty());
  }
  EXPECT_FALSE(w.client->version());
  // Nothing changed.
  EXPECT_EQ(w.manager->unit("app-foo.scope")->weight, kSystemdUnset);
  EXPECT_FALSE(w.manager->unit("app-ww-7.scope"));
  EXPECT_TRUE(w.manager->moves().empty());
}

TEST(SystemdUserManager, AUnitThatVanishedAfterItsLookupIsNoSuchUnit) {
  FakeSystemdConfig config;
  config.units["app-foo-1234.scope"] = fakeUnit(UINT64_MAX, 100);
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
  EXPECT_FALSE(SystemdUserManager::connect(nothing));
  EXPECT_FALSE(SystemdUserManager::connect("not an address"));

  // The user's bus, from the environment, when nothing is there.
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", nothing);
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
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->version());
  EXPECT_FALSE(client->controlGroup());
  BusStatus status;
  EXPECT_FALSE(client->unitCpu("app-foo.scope", &status));
  EXPECT_EQ(status.name, "org.freedesktop.DBus.Error.ServiceUnknown");
  const BusStatus set = client->setUnitCpu("app-foo.scope", {100'000, 0});
  EXPECT_LT(set.error, 0);
  EXPECT_EQ(set.name, "org.freedesktop.DBus.Error.ServiceUnknown");
}

// These two wait out the client's own call timeout (about 2 s) on purpose.
TEST(SystemdUserManager, APeerThatNeverAnswersCostsOneTimeoutAndNoMore) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kBound = std::chrono::seconds(5);
  ScratchDir dir;

  // A socket that takes connections and never says a word.
  const std::string path = (dir.path() / "silent").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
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
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon missing";
  sd_bus* raw = nullptr;
  ASSERT_GE(sd_bus_new(&raw), 0);
  std::unique_ptr<sd_bus, decltype(&sd_bus_close_unref)> silent(raw, &sd_bus_close_unref);
  ASSERT_GE(sd_bus_set_address(raw, bus.address().c_str()), 0);
  ASSERT_GE(sd_bus_set_bus_client(raw, 1), 0);
  ASSERT_GE(sd_bus_start(raw), 0);
  ASSERT_GE(sd_bus_request_name(raw, "org.freedesktop.systemd1", 0), 0);

  const auto client = SystemdUserManager::connect(bus.address());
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
  for (int i = 0; i < 4; ++i) config.units["app-" + std::to_string(i) + ".scope"] = FakeUnit{};
  World w(config);
  REQUIRE_WORLD(w);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      const std::string unit = "app-" + std::to_string(i) + ".scope";
      for (uint64_t k = 1; k <= 20; ++k) {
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
  EXPECT_EQ(w.manager->callsTo("SetUnitProperties").size(), 80U);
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
  ASSERT_GT(sd_bus_message_read(reply, "o", &path), 0);
  EXPECT_STREQ(path, "/org/freedesktop/systemd1/unit/app_2dfoo_2escope");
  EXPECT_EQ(FakeSystemdManager::unitPath("app-foo.scope"), path);
  reply = sd_bus_message_unref(reply);

  EXPECT_LT(sd_bus_call_method(raw, "org.freedesktop.systemd1", kManagerPath, kManagerInterface,
                               "GetUnitByPID", &error, &reply, "u", 78U),
            0);
  EXPECT_STREQ(error.name, "org.freedesktop.systemd1.NoUnitForPID");
  sd_bus_error_free(&error);

  ASSERT_GE(sd_bus_call_method(raw, "org.freedesktop.systemd1",
                               "/org/freedesktop/systemd1/unit/app_2dfoo_2escope", kProperties,
                               "GetAll", &error, &reply, "s", "org.freedesktop.systemd1.Scope"),
            0);
  const char* first = nullptr;
  const char* second = nullptr;
  uint64_t quota = 0;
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
