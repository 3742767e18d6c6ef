/*
 * Checks how the display brightness row of Warden follows a simulated panel: its label, its
 * slider, the screen-off item and the level to return to. The fixture starts up the globals, wraps
 * their brightness getter and setter so that either can be made to fail, and then builds the
 * Warden from them. Tests set the panel level directly, call a Warden method and compare the row
 * with the panel. A level set directly shows in the row only after a refresh, which
 * brightnessChanged and toggleScreenOff also bring about.
 */
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "startup/globals.h"
#include "app/warden.h"
#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

// "·", "≈", "±"
#define DOT "\xC2\xB7"
// Macros, because only literals join with neighbouring literals at compile time.
#define APPROX "\xE2\x89\x88"
#define PLUSMINUS "\xC2\xB1"

// A controller over a simulated panel whose reads and writes can be made to fail.
class BrightnessRow : public ::testing::Test {
 protected:
  BrightnessRow() : platform_(sim::Machine{}), globals_(startUp(platform_)) {
    // The originals are copied before they are replaced and captured by value, so that the
    // wrappers call them and not themselves.
    const BrightnessGetter get = *globals_.dsGet;
    const BrightnessSetter set = *globals_.dsSet;
    // The flag is looked up through the fixture at each call, so a test can switch failure on
    // midway.
    globals_.dsGet = [this, get](uint32_t d) { return unreadable_ ? std::nullopt : get(d); };
    // A refused write reports -1 without calling the real setter, which leaves the panel level as
    // it was.
    globals_.dsSet = [this, set](uint32_t d, float v) { return refused_ ? -1 : set(d, v); };
    warden_ = std::make_unique<Warden>(platform_, globals_);
  }
  // Writes through this reference bypass the wrapped setter, so they work even while writes are
  // refused.
  float& panel() { return platform_.machine().brightness; }
  Warden& w() { return *warden_; }

  // Declaration order matters: startUp needs the platform, and the Warden, built last, is
  // destroyed before both.
  sim::SimPlatform platform_;
  Globals globals_;
  bool unreadable_ = false;
  bool refused_ = false;
  std::unique_ptr<Warden> warden_;
};

TEST_F(BrightnessRow, RefreshShowsLevelPanelEstimateAndNoise) {
  struct Case {
    const char* what;
    float brightness;
    std::optional<double> span;
    std::optional<double> drift;
    const char* label;
    const char* item;
  };
  // The estimate is level times span, so 0.5 of 10 W gives 5.0W. The noise note needs a drift
  // above a quarter of the span: 3 exceeds 2.5 and is noted, 2.5 itself is not.
  const Case cases[] = {
      {"no calibration", 0.42F, std::nullopt, std::nullopt, "Display brightness: 42%",
       "Screen off"},
      {"span only", 0.5F, 10.0, std::nullopt,
       "Display brightness: 50%  " DOT "  panel " APPROX " 5.0W here, 10.0W at full", "Screen off"},
      {"drift above a quarter of the span is noisy", 0.5F, 10.0, 3.0,
       "Display brightness: 50%  " DOT "  panel " APPROX " 5.0W here, 10.0W at full (" PLUSMINUS
       "3W, noisy)",
       "Screen off"},
      {"drift of exactly a quarter is not", 0.5F, 10.0, 2.5,
       "Display brightness: 50%  " DOT "  panel " APPROX " 5.0W here, 10.0W at full", "Screen off"},
      {"a drift without a span shows nothing", 0.5F, std::nullopt, 9.0, "Display brightness: 50%",
       "Screen off"},
      {"0.0005 counts as off", 0.0005F, 10.0, std::nullopt,
       "Display brightness: off  " DOT "  panel " APPROX " 0.0W here, 10.0W at full",
       "Screen back on"},
      {"0.001 itself is off", 0.001F, std::nullopt, std::nullopt, "Display brightness: off",
       "Screen back on"},
      {"just above is on", 0.0011F, std::nullopt, std::nullopt, "Display brightness: 0%",
       "Screen off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    panel() = c.brightness;
    // One Warden serves all rows, so both values are assigned each time, empty ones included, to
    // clear the previous row's.
    w().displayWattsSpan = c.span;
    w().displayWattsDrift = c.drift;
    w().refreshBrightnessLabel();
    EXPECT_EQ(w().brightLabel.text, c.label);
    EXPECT_EQ(w().screenOffItem.title, c.item);
    // Compared with the widened float, since 0.42F as a double is not exactly 0.42.
    EXPECT_EQ(w().brightSlider.value, static_cast<double>(c.brightness));
  }
}

TEST_F(BrightnessRow, DuringACalibrationTheSliderStaysWhereTheUserLeftIt) {
  w().brightSlider.value = 0.9;
  w().calibrating = true;
  panel() = 0.1F;
  w().refreshBrightnessLabel();
  EXPECT_EQ(w().brightSlider.value, 0.9);
  EXPECT_EQ(w().brightLabel.text, "Display brightness: 10%");

  w().calibrating = false;
  w().refreshBrightnessLabel();
  EXPECT_EQ(w().brightSlider.value, static_cast<double>(0.1F));
}

TEST_F(BrightnessRow, AnUnreadablePanelLeavesTheRowAndTheScreenAlone) {
  panel() = 0.6F;
  w().refreshBrightnessLabel();
  unreadable_ = true;
  panel() = 0.2F;
  w().refreshBrightnessLabel();
  EXPECT_EQ(w().brightLabel.text, "Display brightness: 60%");

  // Without a reading the toggle cannot tell on from off, so it writes nothing and remembers
  // nothing: 0.5 is still the initial level.
  w().toggleScreenOff();
  EXPECT_EQ(panel(), 0.2F);
  EXPECT_EQ(w().preScreenOff, 0.5F);
  EXPECT_EQ(w().screenOffItem.title, "Screen off");
}

TEST_F(BrightnessRow, ScreenOffAndBackOn) {
  struct Case {
    const char* what;
    float start;
    float preScreenOff;
    float afterOneToggle;
    float afterTwo;
  };
  // From 0.8 the first toggle remembers that level, replacing 0.5, and the second restores it.
  // From a dark panel the first toggle lights it instead.
  const Case cases[] = {
      {"off at 0.8 and back to 0.8", 0.8F, 0.5F, 0.0F, 0.8F},
      {"dark at launch comes back at half", 0.0F, 0.5F, 0.5F, 0.0F},
      {"a remembered level of 0.005 is too dark to return to", 0.0F, 0.005F, 0.5F, 0.0F},
      {"a remembered level above full is clamped", 0.0F, 3.0F, 1.0F, 0.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    panel() = c.start;
    w().preScreenOff = c.preScreenOff;
    w().toggleScreenOff();
    EXPECT_EQ(panel(), c.afterOneToggle);
    EXPECT_EQ(w().screenOffItem.title, c.afterOneToggle > 0.001F ? "Screen off" : "Screen back on");
    w().toggleScreenOff();
    EXPECT_EQ(panel(), c.afterTwo);
  }
}

TEST_F(BrightnessRow, SliderSetsTheClampedLevelAndLeavesTheRememberedOne) {
  struct Case {
    double slider;
    float panel;
    const char* label;
  };
  const Case cases[] = {
      {0.3, 0.3F, "Display brightness: 30%"},
      {1.4, 1.0F, "Display brightness: 100%"},
      {-0.1, 0.0F, "Display brightness: off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slider);
    // Set again for each row so that a slider move that overwrote it would show, including the one
    // that ends at 0.
    w().preScreenOff = 0.7F;
    w().brightSlider.value = c.slider;
    w().brightnessChanged();
    EXPECT_EQ(panel(), c.panel);
    EXPECT_EQ(w().brightLabel.text, c.label);
    EXPECT_EQ(w().brightSlider.value, static_cast<double>(c.panel));
    EXPECT_EQ(w().preScreenOff, 0.7F);
  }
  // Dragged to the far left, the item brings back the level it remembered.
  w().toggleScreenOff();
  // The last row left the panel dark, so this toggle turns it on.
  EXPECT_EQ(panel(), 0.7F);
}

TEST_F(BrightnessRow, ARefusedWriteStillRefreshesWithTheUnchangedLevel) {
  panel() = 0.4F;
  refused_ = true;
  w().brightSlider.value = 0.9;
  w().brightnessChanged();
  EXPECT_EQ(panel(), 0.4F);
  EXPECT_EQ(w().brightLabel.text, "Display brightness: 40%");
  // The slider falls back from 0.9 to what the panel really shows.
  EXPECT_EQ(w().brightSlider.value, static_cast<double>(0.4F));
}

}  // namespace
}  // namespace ww
