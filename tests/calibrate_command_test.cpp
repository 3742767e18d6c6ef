#include <chrono>
#include <csignal>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "calibration_world.h"
#include "sim_world.h"

namespace ww {
namespace {

using testing::CalibrationWorld;

#define ELLIPSIS "\xE2\x80\xA6"
constexpr const char* kHeader = "calibrating (screen will dim, then restore)" ELLIPSIS "\n";

struct Outcome {
  int status = 0;
  std::string out;
};

Outcome calibrateCommand(CalibrationWorld& world) {
  const std::vector<std::string> args{"wattwarden", "--calibrate"};
  std::ostringstream out;
  std::ostringstream err;
  CommandContext ctx{world.platform, world.globals, args, out, err};
  const int status = runCalibrateCommand(ctx);
  EXPECT_EQ(err.str(), "");
  return {status, out.str()};
}

std::optional<double> stored(CalibrationWorld& world, const char* key) {
  auto v = world.globals.store->object(key);
  return v ? v->asDouble() : std::nullopt;
}

TEST(CalibrateCommand, PrintsEachLevelTheFitAndTheDriftAndStoresThem) {
  CalibrationWorld world;
  world.scriptResiduals({6.2, 4.0, 2.5, 1.5, 5.8});
  const Outcome r = calibrateCommand(world);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kHeader) +
                       "  100% -> load 8.20W  cpu 2.00W  residual 6.20W\n"
                       "   60% -> load 6.00W  cpu 2.00W  residual 4.00W\n"
                       "   30% -> load 4.50W  cpu 2.00W  residual 2.50W\n"
                       "   10% -> load 3.50W  cpu 2.00W  residual 1.50W\n"
                       "  100% -> load 7.80W  cpu 2.00W  residual 5.80W\n"
                       "\n"
                       "fit: panel spans 5.00 W from 0% to 100%  (0.50 W per 10%)\n"
                       "drift check: 100% residual 6.20W then 5.80W  (delta 0.40W)\n");
  ASSERT_TRUE(stored(world, "panelWattSpan").has_value());
  EXPECT_NEAR(*stored(world, "panelWattSpan"), 5.0, 1e-6);
  ASSERT_TRUE(stored(world, "panelWattDrift").has_value());
  EXPECT_NEAR(*stored(world, "panelWattDrift"), 0.4, 1e-6);
  EXPECT_EQ(world.m().brightness, 0.75F);
}

TEST(CalibrateCommand, FitDriftLineAndWhatIsStored) {
  struct Case {
    const char* what;
    std::vector<std::optional<double>> residuals;
    const char* tail;  // output after the level notes
    std::optional<double> span;
    std::optional<double> drift;  // earlier values: span 1.0, drift 9.0
  };
  const Case cases[] = {
      {"a 4-W panel, no drift", {5.0, 3.4, 2.2, 1.4, 5.0},
       "\nfit: panel spans 4.00 W from 0% to 100%  (0.40 W per 10%)\n"
       "drift check: 100% residual 5.00W then 5.00W  (delta 0.00W)\n",
       4.0, 0.0},
      {"the second full level dropped: no drift line, the old drift stays",
       {5.0, 3.4, 2.2, 1.4, std::nullopt},
       "\nfit: panel spans 4.00 W from 0% to 100%  (0.40 W per 10%)\n", 4.0, 9.0},
      {"the first full level dropped too: no drift line",
       {std::nullopt, 3.4, 2.2, 1.4, 5.0},
       "\nfit: panel spans 4.00 W from 0% to 100%  (0.40 W per 10%)\n", 4.0, 9.0},
      {"too few levels: nothing stored", {5.0, 3.4, std::nullopt, std::nullopt, 4.0},
       "\ntoo few usable points to fit\n", 1.0, 9.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CalibrationWorld world;
    world.globals.store->set("panelWattSpan", Value(1.0));
    world.globals.store->set("panelWattDrift", Value(9.0));
    world.scriptResiduals(c.residuals);
    const Outcome r = calibrateCommand(world);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.ends_with(c.tail)) << r.out;
    ASSERT_TRUE(stored(world, "panelWattSpan").has_value());
    EXPECT_NEAR(*stored(world, "panelWattSpan"), *c.span, 1e-6);
    ASSERT_TRUE(stored(world, "panelWattDrift").has_value());
    EXPECT_NEAR(*stored(world, "panelWattDrift"), *c.drift, 1e-6);
  }
}

TEST(CalibrateCommand, UnavailableBrightnessTouchesNothing) {
  CalibrationWorld world;
  world.globals.dsSet.reset();
  const Outcome r = calibrateCommand(world);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "brightness control unavailable\n");
  EXPECT_TRUE(world.writes.empty());
  EXPECT_DOUBLE_EQ(world.elapsedSeconds(), 0.0);
}

// Keeps a signal's disposition as the test found it.
class SavedAction {
 public:
  explicit SavedAction(int signo) : signo_(signo) { sigaction(signo, nullptr, &saved_); }
  ~SavedAction() { sigaction(signo_, &saved_, nullptr); }
  SavedAction(const SavedAction&) = delete;
  SavedAction& operator=(const SavedAction&) = delete;

 private:
  int signo_;
  struct sigaction saved_ {};
};

void (*handlerOf(int signo))(int) {
  struct sigaction now {};
  sigaction(signo, nullptr, &now);
  return now.sa_handler;
}

void testHandler(int) {}

TEST(CalibrateCommand, ASignalMidRunPutsTheBrightnessBackAndEndsWithItsStatus) {
  struct Case {
    int signo;
    int raiseAtSleep;  // 0.25-s slices of a 640-slice run: 4 is in the first settle
    int status;
  };
  const Case cases[] = {{SIGINT, 600, 130}, {SIGTERM, 4, 143}, {SIGHUP, 300, 129}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signo);
    const SavedAction keep(c.signo);
    const SavedAction keepPipe(SIGPIPE);
    signal(c.signo, testHandler);  // what the command must put back
    signal(SIGPIPE, SIG_DFL);

    CalibrationWorld world;
    world.globals.store->set("panelWattSpan", Value(1.0));
    world.scriptResiduals({6.2, 4.0, 2.5, 1.5, 5.8});
    bool pipeIgnoredWhileMeasuring = false;
    world.gauge().onSleep = [&](int sleeps) {
      if (sleeps != c.raiseAtSleep) return;
      pipeIgnoredWhileMeasuring = handlerOf(SIGPIPE) == SIG_IGN;
      raise(c.signo);
    };
    const Outcome r = calibrateCommand(world);

    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out.starts_with(kHeader));
    EXPECT_TRUE(r.out.ends_with("\n\ncalibration interrupted; brightness put back, nothing stored\n"))
        << r.out;
    EXPECT_EQ(world.gauge().sleeps, c.raiseAtSleep);  // stopped within the slice
    EXPECT_EQ(world.m().brightness, 0.75F);
    EXPECT_EQ(world.writes.back(), 0.75F);
    EXPECT_EQ(*stored(world, "panelWattSpan"), 1.0);
    EXPECT_FALSE(stored(world, "panelWattDrift").has_value());
    EXPECT_TRUE(pipeIgnoredWhileMeasuring);
    EXPECT_EQ(handlerOf(c.signo), &testHandler);
    EXPECT_EQ(handlerOf(SIGPIPE), SIG_DFL);
  }
}

TEST(CalibrateCommand, ASignalIgnoredOnEntryStaysIgnored) {
  const SavedAction keep(SIGHUP);
  signal(SIGHUP, SIG_IGN);  // as nohup starts it
  CalibrationWorld world;
  world.scriptResiduals({6.2, 4.0, 2.5, 1.5, 5.8});
  world.gauge().onSleep = [](int sleeps) {
    if (sleeps == 40) raise(SIGHUP);
  };
  const Outcome r = calibrateCommand(world);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with("(delta 0.40W)\n")) << r.out;
  EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
}

TEST(CalibrateCommand, TheSimulatedLaptopRunsInVirtualTime) {
  testing::SimWorld world;
  const auto started = std::chrono::steady_clock::now();
  const int status = world.run({"--calibrate"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(world.out.str().starts_with(kHeader));
  EXPECT_LT(took, std::chrono::seconds(2));  // a real wait would take minutes
  EXPECT_EQ(world.machine().brightness, sim::defaultMachine().brightness);
}

}  // namespace
}  // namespace ww
