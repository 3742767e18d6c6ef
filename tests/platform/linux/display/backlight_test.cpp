// Backlight brightness on recorded /sys/class/backlight trees, and the logind
// fallback against a real (private) D-Bus daemon with a stand-in logind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "linux_test_support.h"
#include "platform/linux/display/backlight.h"
#include "platform/linux/display/backlight_select.h"
#include "platform/linux/display/logind_brightness.h"
#include "private_bus.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using testenv::PrivateBus;
using testenv::runUnprivileged;
using testenv::ScopedEnv;
using testenv::ScratchDir;

// The path is only put together, not checked, so a name with no tree behind it gives a root that
// does not exist. The "no_such_tree" case relies on this.
std::string fixture(const std::string& name) {
  return std::string(WW_FIXTURES) + "/backlight/" + name;
}

using testenv::readText;
using testenv::writeText;

// A writable copy of a recorded tree; the device links stay links.
fs::path copyFixture(const std::string& name, const ScratchDir& dir) {
  const fs::path root = dir.path() / name;
  // Links must be copied as links. The unplug test takes a device away with fs::remove, which
  // deletes a link but throws on a directory that still has files in it.
  fs::copy(fixture(name), root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  return root;
}

// Every read in these tests passes 0 as the getter's argument. An empty result means that the read
// failed, not that the level is zero.
std::optional<float> readThrough(const BrightnessGetter& get) { return get(0); }

// ---------------------------------------------------------------------------
// Text and arithmetic

TEST(BacklightText, UnsignedNumbersAreStrict) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> value;
  };
  // The pair around 18446744073709551615 pins the 64-bit limit: one more must be refused, not
  // wrapped to 0. Spaces around the number are accepted, but not inside it. The last entry passes
  // its length of 3 because a view built from the bare literal would end at the NUL and read as a
  // plain "1". The literal is split so that the 2 does not become part of the octal escape.
  const Case cases[] = {
      {"255\n", 255},
      {"0\n", 0},
      {"  96000 \n", 96000},
      {"18446744073709551615\n", std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616\n", std::nullopt},
      {"99999999999999999999999\n", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"-1\n", std::nullopt},
      {"+1\n", std::nullopt},
      {"12 3\n", std::nullopt},
      {"0x10\n", std::nullopt},
      {"1.5\n", std::nullopt},
      {"N/A\n", std::nullopt},
      {std::string_view("1\0" "2", 3), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSysfsUnsigned(c.text), c.value) << c.text;
}

TEST(BacklightText, FractionNeedsAUsableMaximumAndALevelWithinIt) {
  struct Case {
    std::string_view level, max;
    std::optional<float> fraction;
  };
  // A level above its maximum is refused here, not clamped, and a maximum of 0 is refused even
  // with a level of 0. The largest pair is 2^63 over 2^64 - 1, which is 0.5 at float precision, so
  // the text has to be parsed at the full 64-bit width.
  const Case cases[] = {
      {"48000\n", "96000\n", 0.5F},
      {"0\n", "15\n", 0.0F},
      {"15\n", "15\n", 1.0F},
      {"9223372036854775808\n", "18446744073709551615\n", 0.5F},
      {"16\n", "15\n", std::nullopt},
      {"0\n", "0\n", std::nullopt},
      {"bright\n", "100\n", std::nullopt},
      {"50\n", "", std::nullopt},
      {"", "100\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto f = brightnessFraction(c.level, c.max);
    // Stopping here on a mismatch is what makes it valid to dereference c.fraction below once f
    // holds a value.
    ASSERT_EQ(f.has_value(), c.fraction.has_value()) << c.level << "/" << c.max;
    if (f) {
      EXPECT_FLOAT_EQ(*f, *c.fraction) << c.level << "/" << c.max;
    }
  }
}

TEST(BacklightText, RawLevelIsClampedRoundedAndNeverFromNaN) {
  // 2^64 - 1 has no exact float or double. The nearest one is 2^64, which no longer fits in
  // uint64_t, so a plain multiply and cast would be undefined for a fraction of 1.
  constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();
  struct Case {
    float fraction;
    uint64_t max;
    std::optional<uint64_t> raw;
  };
  // Out-of-range fractions, infinities included, go to the nearer end, while NaN has no nearer end
  // and gives nothing. Half of kTop is 2^63 - 0.5, which rounds up to 9223372036854775808.
  const Case cases[] = {
      {0.5F, 96000, 48000},
      {0.25F, 96000, 24000},
      {1.0F, 15, 15},
      {0.0F, 15, 0},
      {0.3F, 15, 5},     // 4.5 rounds up
      {0.32F, 15, 5},    // 4.8
      {0.29F, 15, 4},    // 4.35
      {1.7F, 100, 100},  // clamped
      {-0.2F, 100, 0},   // clamped
      {1.0F, kTop, kTop},
      {0.5F, kTop, 9223372036854775808ULL},
      {std::numeric_limits<float>::infinity(), 100, 100},
      {-std::numeric_limits<float>::infinity(), 100, 0},
      {std::nanf(""), 100, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rawBrightness(c.fraction, c.max), c.raw) << c.fraction << " of " << c.max;
  }
}

TEST(BacklightChoice, KindsRankFirmwarePlatformRawThenTheRest) {
  // Neither the order of the list nor the alphabet matches the expected ranking: taking the first
  // entry would give b_raw and the smallest name a_other, where d_firmware must win.
  std::vector<BacklightCandidate> candidates = {
      {"b_raw", "raw\n", "100\n"},
      {"c_platform", "platform\n", "100\n"},
      {"a_other", "gpio\n", "100\n"},
      {"d_firmware", "firmware\n", "100\n"},
  };
  // Removing the winner each time walks the whole order.
  const char* expected[] = {"d_firmware", "c_platform", "b_raw", "a_other"};
  for (const char* name : expected) {
    const auto chosen = chooseBacklight(candidates);
    // This has to be fatal, since the erase below dereferences chosen.
    ASSERT_EQ(chosen, name);
    std::erase_if(candidates, [&](const BacklightCandidate& c) { return c.name == *chosen; });
  }
  // By now the loop has erased all four entries, so this checks the empty list.
  EXPECT_EQ(chooseBacklight(candidates), std::nullopt);
  // An unusable maximum takes a device out whatever its kind.
  EXPECT_EQ(chooseBacklight({{"fw", "firmware\n", std::nullopt}, {"raw", "raw\n", "10\n"}}), "raw");
}

// ---------------------------------------------------------------------------
// Recorded trees

TEST(BacklightDevice, ChoiceAndReadingOnRecordedTrees) {
  // Device and fraction are separate because a device can be chosen and still fail to read: for
  // "level_above_max" the choice is "panel" but the getter returns nothing.
  struct Case {
    const char* tree;
    std::optional<std::string> device;
    std::optional<float> fraction;  // nothing: the read reports a failure
  };
  const Case cases[] = {
      {"intel_raw", "intel_backlight", 0.5F},  // the class entry is a link, as in sysfs
      {"firmware_over_raw", "acpi_video0", 0.8F},
      {"platform_over_raw", "thinkpad_screen", 0.2F},
      {"raw_by_name", "amdgpu_bl0", 0.8F},
      {"firmware_unusable", "intel_backlight", 0.25F},
      {"unknown_type_last", "intel_backlight", 0.25F},
      {"unknown_only", "bare", 1.0F},
      {"huge", "panel", 0.5F},
      {"unusable_only", std::nullopt, std::nullopt},
      {"no_such_tree", std::nullopt, std::nullopt},
      {"level_not_a_number", "panel", std::nullopt},
      {"level_above_max", "panel", std::nullopt},
      {"level_empty", "panel", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    // This runs on the recorded tree itself, not on a copy. The setter is therefore only checked
    // for presence; calling it would change the fixture for later tests.
    BacklightDisplay display(fixture(c.tree));
    EXPECT_EQ(display.chooseDevice(), c.device);
    const auto get = display.getter();
    const auto set = display.setter();
    // Without a device both entry points are missing, never just one.
    EXPECT_EQ(get.has_value(), c.device.has_value());
    EXPECT_EQ(set.has_value(), c.device.has_value());
    // Without a getter there is nothing to read, and dereferencing it below would be undefined.
    if (!get) continue;
    const std::optional<float> r = readThrough(*get);
    EXPECT_EQ(r.has_value(), c.fraction.has_value());
    if (c.fraction && r) {
      EXPECT_FLOAT_EQ(*r, *c.fraction);
    }
  }
}

TEST(BacklightDevice, GetterReadsAfreshOnEveryCall) {
  ScratchDir dir;
  const fs::path root = copyFixture("raw_by_name", dir);
  BacklightDisplay display(root.string());
  const auto get = display.getter();
  ASSERT_TRUE(get);
  // A failed read becomes -1, which lies outside 0 to 1 and so cannot pass for a real level.
  EXPECT_FLOAT_EQ(readThrough(*get).value_or(-1), 0.8F);
  // The same getter must now give 51 / 255 = 0.2. A level or descriptor content cached when the
  // getter was made would still give 0.8.
  writeText(root / "class/backlight/amdgpu_bl0/brightness", "51\n");
  EXPECT_FLOAT_EQ(readThrough(*get).value_or(-1), 0.2F);
}

TEST(BacklightDevice, SetterWritesTheRoundedLevelIntoSysfs) {
  struct Case {
    float value;
    std::optional<std::string> written;  // nothing: refused, file untouched
  };
  // The maximum in this tree is 96000, so 0.25 gives 24000, and 0.00001 gives 0.96, which rounds
  // to 1. The file starts as "48000\n"; writing "1\n" over it without truncating would leave old
  // digits behind.
  const Case cases[] = {
      {0.25F, "24000\n"},
      {1.0F, "96000\n"},
      {0.0F, "0\n"},
      {0.00001F, "1\n"},  // a short number replaces a long one completely
      {1.7F, "96000\n"},
      {-0.2F, "0\n"},
      {std::nanf(""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Each case gets its own copy, so each starts from the recorded level and none sees what the
    // previous one wrote.
    ScratchDir dir;
    const fs::path root = copyFixture("intel_raw", dir);
    const fs::path file = root / "class/backlight/intel_backlight/brightness";
    const std::string before = readText(file);
    BacklightDisplay display(root.string());
    const auto set = display.setter();
    const auto get = display.getter();
    ASSERT_TRUE(set && get);
    const int32_t status = (*set)(0, c.value);
    if (!c.written) {
      EXPECT_NE(status, 0);
      EXPECT_EQ(readText(file), before);
      continue;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readText(file), *c.written);
    const std::optional<float> back = readThrough(*get);
    ASSERT_TRUE(back.has_value());
    // The value read back is compared with the clamped request, as 1.7 can only come back as 1.0.
    // One raw step, 1/96000, is allowed because rounding moves the level by up to half a step.
    EXPECT_NEAR(*back, std::clamp(c.value, 0.0F, 1.0F), 1.0 / 96000);
  }
}

TEST(BacklightDevice, FullBrightnessOnAHugeRangeIsTheExactMaximum) {
  ScratchDir dir;
  const fs::path root = copyFixture("huge", dir);
  BacklightDisplay display(root.string());
  const auto set = display.setter();
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)(0, 1.0F), 0);
  // All twenty digits are compared as text, so a level that went through floating point and lost
  // its low bits would show.
  EXPECT_EQ(readText(root / "class/backlight/panel/brightness"), "18446744073709551615\n");
}

TEST(BacklightDevice, ADeviceThatChangesUnderUsReportsFailures) {
  ScratchDir dir;
  const fs::path root = copyFixture("intel_raw", dir);
  const fs::path dev = root / "class/backlight/intel_backlight";
  BacklightDisplay display(root.string());
  // Both functions are taken while the device is still intact, so the failures below must come
  // from checks made at call time, not from getter() or setter() returning nothing.
  const auto get = display.getter();
  const auto set = display.setter();
  ASSERT_TRUE(get && set);

  writeText(dev / "max_brightness", "0\n");
  EXPECT_EQ(readThrough(*get), std::nullopt);
  EXPECT_NE((*set)(0, 0.5F), 0);
  // The refused write must leave the recorded level in place; with a maximum of 0 there is no raw
  // value to work out from 0.5.
  EXPECT_EQ(readText(dev / "brightness"), "48000\n");

  fs::remove(dev);  // the link goes: the device was unplugged
  EXPECT_EQ(readThrough(*get), std::nullopt);
  EXPECT_NE((*set)(0, 0.5F), 0);
  // Writing never creates a file where the device was.
  EXPECT_FALSE(fs::exists(dev / "brightness"));
}

// ---------------------------------------------------------------------------
// logind

TEST(LogindBrightness, LevelsBeyondThirtyTwoBitsCannotBeSent) {
  // 4294967295 is 2^32 - 1, the largest value the 32-bit field holds. One more must give no call
  // at all, since truncating it would send 0.
  const auto call = logindBrightnessCall("intel_backlight", 4294967295ULL);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->value, 4294967295U);
  EXPECT_EQ(call->device, "intel_backlight");
  EXPECT_FALSE(logindBrightnessCall("panel", 4294967296ULL));
}

// The strings are owned copies because those in a bus message live only as long as the message.
// The subsystem, device and value keep their defaults unless the signature is "ssu".
struct ReceivedCall {
  std::string path, interface, member, signature, subsystem, device;
  uint32_t value = 0;
};

// Stands in for logind on a private bus: owns its name, answers
// SetBrightness on the session object and remembers every call.
class FakeLogind {
 public:
  // Blocks until the serving thread reports that setup has succeeded or failed. Once the
  // constructor returns with ready() true, the name is owned and a client can call at once. With
  // refuseWith set, each call is answered with that D-Bus error name.
  FakeLogind(std::string address, std::optional<std::string> refuseWith)
      : address_(std::move(address)), refuseWith_(std::move(refuseWith)) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    // The promise is a local of the constructor passed by reference, so serve() must not use it
    // after setting its value.
    thread_ = std::thread([this, &ready] { serve(ready); });
    ready_ = started.get();
  }
  // The thread and the bus callback both hold this object's address, so it must not be copied.
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;
  ~FakeLogind() {
    // The flag must be set before the join, or serve() would keep looping and the join would not
    // return.
    stop_ = true;
    thread_.join();
  }
  bool ready() const { return ready_; }
  // Returns a copy made under the lock, because the serving thread may append while the test looks
  // at the list.
  std::vector<ReceivedCall> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  static int onMessage(sd_bus_message* m, void* self, sd_bus_error*) {
    // self is the pointer that serve() gave to sd_bus_add_object.
    return static_cast<FakeLogind*>(self)->handle(m);
  }

  int handle(sd_bus_message* m) {
    uint8_t type = 0;
    // Returning 0 tells sd-bus that the message was not handled here; the 1 at the end tells it
    // that it was.
    if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
    ReceivedCall call;
    // sd-bus returns null for a header field that is not set, and building a std::string from null
    // is undefined, hence the fallback to an empty string.
    call.path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
    call.interface = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
    call.member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
    call.signature = sd_bus_message_get_signature(m, 1) ? sd_bus_message_get_signature(m, 1) : "";
    if (call.signature == "ssu") {
      const char* subsystem = nullptr;
      const char* device = nullptr;
      if (sd_bus_message_read(m, "ssu", &subsystem, &device, &call.value) >= 0) {
        call.subsystem = subsystem;
        call.device = device;
      }
    }
    {
      // The call is stored before the reply goes out, so a client that has its reply will find the
      // call in calls(). Replying first would make the tests' checks a race.
      std::lock_guard lock(mu_);
      calls_.push_back(call);
    }
    if (refuseWith_) {
      sd_bus_reply_method_errorf(m, refuseWith_->c_str(), "not on this seat");
    } else {
      sd_bus_reply_method_return(m, nullptr);
    }
    return 1;
  }

  // The connection is opened, used and closed on this one thread, as an sd-bus connection must not
  // be used from several threads at once.
  void serve(std::promise<bool>& ready) {
    sd_bus* bus = nullptr;
    // The chain stops at the first failure. Its order matters: the address has to be set before
    // the start, and the name can be requested only on a started connection.
    bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address_.c_str()) >= 0 &&
              sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
              sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0 &&
              sd_bus_add_object(bus, nullptr, "/org/freedesktop/login1/session/auto", &onMessage,
                                this) >= 0;
    // Set on failure too, or the constructor would wait forever.
    ready.set_value(ok);
    while (ok && !stop_) {
      const int r = sd_bus_process(bus, nullptr);
      if (r < 0) break;
      // A positive result means there may be more to do, so the loop waits only when idle. The
      // wait is 50,000 microseconds, so an idle thread notices stop_ within about 50 ms.
      if (r == 0) sd_bus_wait(bus, 50'000);
    }
    // Flushing sends replies that are still queued. This also runs after a failed setup, including
    // when bus is still null, which sd-bus accepts.
    sd_bus_flush_close_unref(bus);
  }

  std::string address_;
  std::optional<std::string> refuseWith_;
  std::atomic<bool> stop_{false};
  bool ready_ = false;
  // Guards calls_, which the serving thread fills and the test thread reads.
  std::mutex mu_;
  std::vector<ReceivedCall> calls_;
  std::thread thread_;
};

TEST(LogindBrightness, FailuresAreReportedAsNonZeroStatus) {
  ScratchDir dir;
  PrivateBus bus(dir.path());
  struct Case {
    const char* what;
    std::string address;
    bool refusingLogind;  // a stand-in logind that answers AccessDenied
  };
  std::vector<Case> cases = {
      {"no bus at all", "unix:path=" + (dir.path() / "nothing-listens").string(), false},
  };
  // Both of these cases need a running daemon; without one only the dead socket path is tried.
  if (!bus.address().empty()) {
    cases.push_back({"a bus without logind", bus.address(), false});
    cases.push_back({"logind refuses", bus.address(), true});
  }
  const auto call = logindBrightnessCall("intel_backlight", 100);
  ASSERT_TRUE(call);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set afresh for each case, so the cases differ only if sending looks up the bus address at
    // the time of the call.
    ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", c.address);
    // Lives for one round only, so its name is off the bus again before the next case.
    std::optional<FakeLogind> logind;
    if (c.refusingLogind) {
      logind.emplace(c.address, "org.freedesktop.DBus.Error.AccessDenied");
      ASSERT_TRUE(logind->ready());
    }
    EXPECT_LT(sendLogindBrightness(*call), 0);
  }
  // The skip comes last so that the no-bus case has been checked even on a machine without
  // dbus-daemon.
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon; only the no-bus case ran";
}

TEST(LogindBrightness, SendsSetBrightnessToTheCallersSession) {
  ScratchDir dir;
  PrivateBus bus(dir.path());
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  FakeLogind logind(bus.address(), std::nullopt);
  ASSERT_TRUE(logind.ready());

  const auto call = logindBrightnessCall("intel_backlight", 4294967295ULL);
  ASSERT_TRUE(call);
  EXPECT_EQ(sendLogindBrightness(*call), 0);
  // Can be read right away, since the fake records a call before it answers it.
  const auto calls = logind.calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].path, "/org/freedesktop/login1/session/auto");
  EXPECT_EQ(calls[0].interface, "org.freedesktop.login1.Session");
  EXPECT_EQ(calls[0].member, "SetBrightness");
  EXPECT_EQ(calls[0].signature, "ssu");
  EXPECT_EQ(calls[0].subsystem, "backlight");
  EXPECT_EQ(calls[0].device, "intel_backlight");
  EXPECT_EQ(calls[0].value, 4294967295U);
}

// A user who may not write the brightness file gets there through logind;
// one who may write it never bothers logind.
TEST(LogindBrightness, SetterFallsBackToLogindOnlyWhenSysfsRefusesUs) {
  ScratchDir dir;
  PrivateBus bus(dir.path());
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  FakeLogind logind(bus.address(), std::nullopt);
  ASSERT_TRUE(logind.ready());

  const fs::path root = copyFixture("intel_raw", dir);
  const fs::path file = root / "class/backlight/intel_backlight/brightness";
  BacklightDisplay display(root.string());
  const auto set = display.setter();
  ASSERT_TRUE(set);

  EXPECT_EQ((*set)(0, 0.25F), 0);
  EXPECT_EQ(readText(file), "24000\n");
  EXPECT_TRUE(logind.calls().empty());

  // The direct write above needed the write bits; dropping them leaves the file readable but makes
  // the next write fail. Root is not held back by mode bits, so the second call also has to run
  // unprivileged.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto status = runUnprivileged([&] { return std::to_string((*set)(0, 0.75F)); });
  ASSERT_TRUE(status) << "could not run as an unprivileged user";
  EXPECT_EQ(*status, "0");
  EXPECT_EQ(readText(file), "24000\n") << "sysfs itself was not written";
  const auto calls = logind.calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].device, "intel_backlight");
  // 0.75 of 96000 is 72000. Exactly one call also shows that the earlier direct write of 24000
  // sent nothing.
  EXPECT_EQ(calls[0].value, 72000U);
}

TEST(LogindBrightness, ALevelTooLargeForLogindIsRefusedWithoutACall) {
  ScratchDir dir;
  PrivateBus bus(dir.path());
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  FakeLogind logind(bus.address(), std::nullopt);
  ASSERT_TRUE(logind.ready());

  const fs::path root = copyFixture("huge", dir);
  const fs::path file = root / "class/backlight/panel/brightness";
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  BacklightDisplay display(root.string());
  const auto set = display.setter();
  ASSERT_TRUE(set);
  // Full brightness here is 2^64 - 1, far above the 2^32 - 1 that logind can be sent. With the
  // file read-only, neither way is open and the setter must fail.
  const auto status = runUnprivileged([&] { return std::to_string((*set)(0, 1.0F)); });
  // Checks only that the unprivileged run took place; the setter's own status is the text compared
  // next.
  ASSERT_TRUE(status);
  EXPECT_NE(*status, "0");
  EXPECT_TRUE(logind.calls().empty());
}

}  // namespace
}  // namespace ww::lnx
