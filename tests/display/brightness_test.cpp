/*
 * Checks the brightness functions between the start-up globals and the platform: which readings
 * they accept, how they limit writes, and which display they address. Most tests put a Backend
 * behind the globals, which answers with scripted results and records each call, while the
 * simulated platform supplies the display id. The last test uses the globals from startUp instead,
 * so values travel to the simulated panel and back.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "startup/globals.h"
#include "display/brightness.h"
#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

// Entry points that answer as scripted and record what reached them.
struct Backend {
  explicit Backend(std::optional<float> value = 0.5F, int32_t status = 0)
      : getStatus(status), reported(value) {}

  int32_t getStatus = 0;
  std::optional<float> reported;  // what the getter hands back when it succeeds
  int32_t setStatus = 0;
  std::vector<uint32_t> displays;
  std::vector<float> sets;

  // The entry points capture this Backend, so it must outlive the returned Globals. Repeated calls
  // give separate Globals that share one record; a false argument leaves that entry point unset.
  Globals globals(bool withGet = true, bool withSet = true) {
    Globals g;
    if (withGet) {
      g.dsGet = BrightnessGetter([this](uint32_t display) -> std::optional<float> {
        displays.push_back(display);
        // A failing status hides the scripted value, yet the display has already been recorded.
        if (getStatus != 0) return std::nullopt;
        return reported;
      });
    }
    if (withSet) {
      g.dsSet = BrightnessSetter([this](uint32_t display, float value) {
        displays.push_back(display);
        sets.push_back(value);
        return setStatus;
      });
    }
    return g;
  }
};

class Brightness : public ::testing::Test {
 protected:
  sim::SimPlatform platform_{sim::Machine{}};
  DisplayServices& display() { return platform_.display(); }
};

TEST_F(Brightness, ReadRejectsFailuresAndValuesBelowZero) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    int32_t status;
    std::optional<float> reported;
    std::optional<float> expected;
  };
  const Case cases[] = {
      {"a plain value", 0, 0.42F, 0.42F},
      {"dark is a value", 0, 0.0F, 0.0F},
      {"no value", 0, std::nullopt, std::nullopt},
      {"negative", 0, -0.3F, std::nullopt},
      {"NaN", 0, kNaN, std::nullopt},
      {"a failed read", -1, 0.42F, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Backend b(c.reported, c.status);
    EXPECT_EQ(getBrightness(b.globals(), display()), c.expected);
  }
}

// Infinities clamp like other out-of-range values, but NaN has no nearest limit and is dropped.
TEST_F(Brightness, WritesAreClampedAndNaNNeverReachesThePlatform) {
  struct Case {
    float value;
    std::vector<float> reached;
  };
  const Case cases[] = {
      {1.7F, {1.0F}},
      {-0.2F, {0.0F}},
      {0.3F, {0.3F}},
      {std::numeric_limits<float>::infinity(), {1.0F}},
      {-std::numeric_limits<float>::infinity(), {0.0F}},
      {std::numeric_limits<float>::quiet_NaN(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Backend b;
    const bool accepted = setBrightness(b.globals(), display(), c.value);
    EXPECT_EQ(b.sets, c.reached);
    // The setter reports success here, so the result must be true exactly when a value got
    // through: 1.7 arrives as 1.0 and is accepted, NaN leaves the record empty and is refused.
    EXPECT_EQ(accepted, !c.reached.empty());
  }
}

TEST_F(Brightness, AvailabilityNeedsBothEntryPoints) {
  Backend b(0.6F);
  EXPECT_TRUE(brightnessAvailable(b.globals()));

  const Globals getOnly = b.globals(true, false);
  EXPECT_FALSE(brightnessAvailable(getOnly));
  // Reading still works without a setter, although the control as a whole counts as unavailable.
  EXPECT_EQ(getBrightness(getOnly, display()), 0.6F);
  EXPECT_FALSE(setBrightness(getOnly, display(), 0.5F));

  const Globals setOnly = b.globals(false, true);
  EXPECT_FALSE(brightnessAvailable(setOnly));
  EXPECT_EQ(getBrightness(setOnly, display()), std::nullopt);

  // Both entry points exist now, so the refusal can only come from the setter's nonzero status.
  b.setStatus = 5;
  EXPECT_FALSE(setBrightness(b.globals(), display(), 0.5F));
}

TEST_F(Brightness, AsksForTheMainDisplayOnEveryCall) {
  Backend b(0.5F);
  const Globals g = b.globals();
  platform_.machine().displayId = 3;
  getBrightness(g, display());
  platform_.machine().displayId = 9;  // the main display changed
  setBrightness(g, display(), 0.4F);
  getBrightness(g, display());
  // One lookup per call, for reads and writes alike; an id kept from the first call would give 3,
  // 3, 3.
  EXPECT_EQ(b.displays, (std::vector<uint32_t>{3, 9, 9}));
}

TEST_F(Brightness, DrivesTheSimulatedPanel) {
  const Globals g = startUp(platform_);
  ASSERT_TRUE(brightnessAvailable(g));
  EXPECT_TRUE(setBrightness(g, display(), 0.25F));
  EXPECT_EQ(platform_.machine().brightness, 0.25F);
  EXPECT_EQ(getBrightness(g, display()), 0.25F);
}

}  // namespace
}  // namespace ww
