/*
 * Builds simulated machines, runs startUp on them and checks the Globals it returns: the name
 * sets, the settings store and the optional brightness calls. Tests that need a missing service
 * change the Machine before SimPlatform takes it over. Effects are then read back through the
 * platform, since the store writes into that machine's state.
 */
#include "startup/globals.h"

#include <gtest/gtest.h>

#include "platform/linux/media/realtime_names.h"
#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

TEST(StartUp, ProtectedNamesAreCutToTheKernelsFifteenBytes) {
  sim::SimPlatform p(sim::defaultMachine());
  const Globals g = startUp(p);
  EXPECT_EQ(g.PROTECTED_RAW.size(), 18U);
  // As many entries as the raw list: cutting makes no two names equal, which would silently drop
  // one.
  EXPECT_EQ(g.PROTECTED.size(), 18U);
  EXPECT_EQ(g.PROTECTED_RAW[11], "NotificationCenter");
  // "NotificationCenter" has 18 bytes, so only its first fifteen, "NotificationCen", are kept;
  // "universalaccessd" loses just its last letter.
  for (const char* in : {"NotificationCen", "universalaccess", "WattWarden", "WindowServer",
                         "WindowManager"}) {
    EXPECT_EQ(g.PROTECTED.count(in), 1U) << in;
  }
  for (const char* out : {"NotificationCenter", "universalaccessd", "wattwarden"}) {
    EXPECT_EQ(g.PROTECTED.count(out), 0U) << out;
  }
  EXPECT_EQ(g.REALTIME_KEEP.size(), 10U);
  // This set keeps whole names: "QuickTime Player" has 16 bytes and would lose its "r" if cut like
  // the protected ones.
  EXPECT_EQ(g.REALTIME_KEEP.count("QuickTime Player"), 1U);
  EXPECT_EQ(g.REALTIME_KEEP.count("QuickTime Playe"), 0U);
}

// Linux desktop entries name the applications otherwise: the list is the
// platform's, matched whole.
TEST(StartUp, EachPlatformGivesItsOwnCallAndMediaNames) {
  const auto linuxNames = lnx::linuxRealtimeKeepNames();
  const std::unordered_set<std::string> names(linuxNames.begin(), linuxNames.end());
  EXPECT_EQ(names.size(), linuxNames.size());  // each once
  for (const char* in : {"Zoom Workplace", "Microsoft Teams", "Signal", "Element", "Jitsi Meet",
                         "Spotify", "Rhythmbox", "VLC media player", "mpv Media Player",
                         "OBS Studio", "Webcamoid"}) {
    EXPECT_EQ(names.count(in), 1U) << in;
  }
  for (const char* out : {"zoom.us", "FaceTime", "QuickTime Player", "Slack Call",
                          "vlc", "Kdenlive"}) {
    EXPECT_EQ(names.count(out), 0U) << out;
  }
  sim::SimPlatform sim(sim::defaultMachine());
  // The local variable hides the namespace only for plain uses of the name; lookup before :: skips
  // variables.
  EXPECT_EQ(startUp(sim).REALTIME_KEEP.count("zoom.us"), 1U);
  EXPECT_EQ(startUp(sim).REALTIME_KEEP.count("Zoom Workplace"), 0U);
}

TEST(StartUp, SettingsFallBackToTheStandardStoreWhenTheSuiteCannotOpen) {
  sim::Machine m = sim::defaultMachine();
  m.suiteFails = true;
  sim::SimPlatform p(std::move(m));
  const Globals g = startUp(p);
  ASSERT_TRUE(g.store);
  EXPECT_TRUE(g.store->set("ecoMode", Value(true)));
  // The write must land in the standard store alone, so the suite's map stays empty.
  EXPECT_TRUE(p.machine().settings.empty());
  EXPECT_EQ(p.machine().standardSettings.count("ecoMode"), 1U);
}

TEST(StartUp, BrightnessEntryPointsAreAbsentWithoutDisplayServices) {
  sim::Machine m = sim::defaultMachine();
  m.brightnessControl = false;
  sim::SimPlatform p(std::move(m));
  const Globals g = startUp(p);
  EXPECT_FALSE(g.dsGet.has_value());
  EXPECT_FALSE(g.dsSet.has_value());

  sim::SimPlatform withDisplay(sim::defaultMachine());
  const Globals g2 = startUp(withDisplay);
  ASSERT_TRUE(g2.dsGet && g2.dsSet);
  // Two optionals are unwrapped: the first says whether the entry point exists, the second whether
  // this reading succeeded.
  const std::optional<float> b = (*g2.dsGet)(withDisplay.display().mainDisplayId());
  ASSERT_TRUE(b.has_value());
  EXPECT_FLOAT_EQ(*b, 0.75F);
}

}  // namespace
}  // namespace ww
