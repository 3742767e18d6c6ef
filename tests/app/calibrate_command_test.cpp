/*
 * Runs the calibration command and checks its output, its exit status, the stored fit and that the
 * screen gets its brightness back. Most tests call the command in this process on a
 * CalibrationWorld, which scripts the residual watts for each level and lets time pass without
 * waiting. Signals are raised from a hook in the simulated sleep, so they arrive at a chosen point
 * of the run. The last test starts the real program and uses a full pipe to hold it at its first
 * write until the signal has been sent.
 */
#include <chrono>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "platform/linux/base/unique_fd.h"
#include "util/format.h"
#include "calibration_world.h"
#include "sim_world.h"

namespace ww {
namespace {

using testing::CalibrationWorld;

#define ELLIPSIS "\xE2\x80\xA6"
// Expected as the first output of a run that gets as far as measuring; refusals made beforehand
// print none of it.
constexpr const char* kHeader = "calibrating (screen will dim, then restore)" ELLIPSIS "\n";

struct Outcome {
  int status = 0;
  std::string out;
};

// Also demands an empty error stream, so tests that expect an error message build their own
// context instead.
Outcome calibrateCommand(CalibrationWorld& world) {
  const std::vector<std::string> args{"wattwarden", "--calibrate"};
  std::ostringstream out;
  std::ostringstream err;
  CommandContext ctx{world.platform, world.globals, args, out, err};
  const int status = runCalibrateCommand(ctx);
  EXPECT_EQ(err.str(), "");
  return {status, out.str()};
}

// Gives nothing both for an absent key and for a value that has no number in it.
std::optional<double> stored(CalibrationWorld& world, const char* key) {
  auto v = world.globals.store->object(key);
  return v ? v->asDouble() : std::nullopt;
}

// The load in each line is the 2 W of CPU plus the scripted residual. A least-squares line through
// the five points has slope 3.3 / 0.66 = 5.0 W over the full range, with both readings at 100%
// counted. The drift is the difference between those two, 6.2 - 5.8 = 0.4 W.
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
    // One entry per level in the order measured: 100, 60, 30, 10 and again 100%. An empty entry is
    // a level that yields no usable reading.
    std::vector<std::optional<double>> residuals;
    const char* tail;  // output after the level notes
    std::optional<double> span;
    std::optional<double> drift;  // earlier values: span 1.0, drift 9.0
  };
  // The readings lie exactly on 1 W plus 4 W times the level, for example 1 + 4 * 0.6 = 3.4, so
  // dropping one of them leaves the span at 4.0. Four usable readings are enough for a fit, the
  // three of the last row are not. Drift needs both full-level readings.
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
    // Earlier results are put in place so that the test can tell a value that was kept from one
    // that was written.
    world.globals.store->set("panelWattSpan", Value(1.0));
    world.globals.store->set("panelWattDrift", Value(9.0));
    world.scriptResiduals(c.residuals);
    const Outcome r = calibrateCommand(world);
    // Too few points is a completed run with nothing to store, not a failed command.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.ends_with(c.tail)) << r.out;
    ASSERT_TRUE(stored(world, "panelWattSpan").has_value());
    EXPECT_NEAR(*stored(world, "panelWattSpan"), *c.span, 1e-6);
    ASSERT_TRUE(stored(world, "panelWattDrift").has_value());
    EXPECT_NEAR(*stored(world, "panelWattDrift"), *c.drift, 1e-6);
  }
}

// The missing setter is noticed before anything else happens: no header, no write to the panel and
// no simulated time spent.
TEST(CalibrateCommand, UnavailableBrightnessTouchesNothing) {
  CalibrationWorld world;
  world.globals.dsSet.reset();
  const Outcome r = calibrateCommand(world);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "brightness control unavailable\n");
  EXPECT_TRUE(world.writes.empty());
  EXPECT_DOUBLE_EQ(world.elapsedSeconds(), 0.0);
}

// Settings that cannot be saved: known before the run (a directory of
// another user), the screen is never dimmed; found only when storing (the
// store just fails), the fit is printed and the status is 1.
TEST(CalibrateCommand, SettingsThatCannotBeSavedFailTheCommand) {
  {
    // The problem is already known on entry, so the command gives up before its header and before
    // the first brightness write.
    CalibrationWorld world;
    world.m().settingsWriteProblem = "/home/ann/.config/x belongs to uid 8, not to uid 0";
    const std::vector<std::string> args{"wattwarden", "--calibrate"};
    std::ostringstream out, err;
    CommandContext ctx{world.platform, world.globals, args, out, err};
    EXPECT_EQ(runCalibrateCommand(ctx), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "wattwarden: the calibration could not be saved: the settings cannot be "
                         "written: /home/ann/.config/x belongs to uid 8, not to uid 0\n");
    EXPECT_TRUE(world.writes.empty());
    EXPECT_DOUBLE_EQ(world.elapsedSeconds(), 0.0);
  }
  CalibrationWorld world;
  world.scriptResiduals({6.2, 4.0, 2.5, 1.5, 5.8});
  // This failure shows up only at the attempt to store, so the run is complete by then and its
  // result is still printed for the user.
  world.m().settingsReadOnly = true;
  const std::vector<std::string> args{"wattwarden", "--calibrate"};
  std::ostringstream out, err;
  CommandContext ctx{world.platform, world.globals, args, out, err};
  EXPECT_EQ(runCalibrateCommand(ctx), 1);
  EXPECT_NE(out.str().find("fit: panel spans 5.00 W"), std::string::npos) << out.str();
  EXPECT_EQ(err.str(), "wattwarden: the calibration could not be saved: the settings cannot be "
                       "written\n");
  EXPECT_FALSE(stored(world, "panelWattSpan").has_value());
  // A failed save must not keep the panel from returning to its starting level.
  EXPECT_EQ(world.m().brightness, 0.75F);
}

// Keeps a signal's disposition as the test found it.
class SavedAction {
 public:
  // A null new action makes sigaction only report the current one, so constructing this changes
  // nothing.
  explicit SavedAction(int signo) : signo_(signo) { sigaction(signo, nullptr, &saved_); }
  ~SavedAction() { sigaction(signo_, &saved_, nullptr); }
  // A copy would restore the same signal a second time, possibly over a later change.
  SavedAction(const SavedAction&) = delete;
  SavedAction& operator=(const SavedAction&) = delete;

 private:
  int signo_;
  struct sigaction saved_ {};
};

// Returns the installed handler, which may also be SIG_IGN or SIG_DFL, and leaves the disposition
// alone.
void (*handlerOf(int signo))(int) {
  struct sigaction now {};
  sigaction(signo, nullptr, &now);
  return now.sa_handler;
}

// Serves as a recognizable address. It does nothing, so if the command failed to install its own
// handler the run would simply carry on to the end and the test would fail.
void testHandler(int) {}

TEST(CalibrateCommand, ASignalMidRunPutsTheBrightnessBackAndEndsWithItsStatus) {
  struct Case {
    int signo;
    int raiseAtSleep;  // 0.25-s slices of a 640-slice run: 4 is in the first settle
    int status;
  };
  // The expected status is 128 plus the signal number: 2 gives 130, 15 gives 143 and 1 gives 129.
  // At 0.25 s a slice, the signals come after 150 s, 1 s and 75 s of simulated time.
  const Case cases[] = {{SIGINT, 600, 130}, {SIGTERM, 4, 143}, {SIGHUP, 300, 129}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signo);
    // Must precede the signal calls below, or it would save the test's own handler. Both guards
    // restore at the end of each round.
    const SavedAction keep(c.signo);
    const SavedAction keepPipe(SIGPIPE);
    signal(c.signo, testHandler);  // what the command must put back
    // Set to the default explicitly, so that ignoring it during the run and restoring it
    // afterwards are both visible changes.
    signal(SIGPIPE, SIG_DFL);

    CalibrationWorld world;
    world.globals.store->set("panelWattSpan", Value(1.0));
    world.scriptResiduals({6.2, 4.0, 2.5, 1.5, 5.8});
    bool pipeIgnoredWhileMeasuring = false;
    world.gauge().onSleep = [&](int sleeps) {
      if (sleeps != c.raiseAtSleep) return;
      // Noted before raising, while the measurement is still going on; once the command returns,
      // the old disposition is back.
      pipeIgnoredWhileMeasuring = handlerOf(SIGPIPE) == SIG_IGN;
      raise(c.signo);
    };
    const Outcome r = calibrateCommand(world);

    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out.starts_with(kHeader));
    EXPECT_TRUE(r.out.ends_with("\n\ncalibration interrupted; brightness put back, nothing stored\n"))
        << r.out;
    // The count stops at the slice that raised the signal, so no further sleep was begun.
    EXPECT_EQ(world.gauge().sleeps, c.raiseAtSleep);  // stopped within the slice
    EXPECT_EQ(world.m().brightness, 0.75F);
    // Putting the brightness back must be the last write, with no level set after it.
    EXPECT_EQ(world.writes.back(), 0.75F);
    // The earlier span survives, and no drift appears, because an interrupted run stores nothing.
    EXPECT_EQ(*stored(world, "panelWattSpan"), 1.0);
    EXPECT_FALSE(stored(world, "panelWattDrift").has_value());
    EXPECT_TRUE(pipeIgnoredWhileMeasuring);
    EXPECT_EQ(handlerOf(c.signo), &testHandler);
    EXPECT_EQ(handlerOf(SIGPIPE), SIG_DFL);
  }
}

// The command must respect an ignored signal and not install its handler over it. The signal
// raised at the fortieth sleep then has no effect, and the run ends with the usual result.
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

// Goes through the normal command line on the default simulated machine. The fit has to recover
// the panel span that the simulated laptop is built with, to two decimals.
TEST(CalibrateCommand, FindsTheSimulatedLaptopsPanelInVirtualTime) {
  testing::SimWorld world;
  const auto started = std::chrono::steady_clock::now();
  const int status = world.run({"--calibrate"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, std::chrono::seconds(2));  // a real wait would take minutes
  // A fresh default machine supplies the expected span and brightness, untouched by the run.
  const sim::Machine original = sim::defaultMachine();
  EXPECT_NE(world.out.str().find(format("\nfit: panel spans %.2f W from 0%% to 100%%",
                                        original.laptop.panelSpanWatts)),
            std::string::npos)
      << world.out.str();
  EXPECT_EQ(world.machine().brightness, original.brightness);
}

// ---- the real program ----

// The syscall a process is blocked in, from /proc/PID/syscall: its number
// and first argument. Nothing while it runs or when the file cannot be read.
std::optional<std::pair<long, long>> blockedIn(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = 0;
  std::string arg;
  // For a running process the file holds a word instead of a number, so the extraction fails and
  // nothing is returned.
  if (!(in >> number >> arg)) return std::nullopt;
  // The argument is written in hexadecimal with a 0x prefix, which base 16 accepts.
  return std::make_pair(number, std::stol(arg, nullptr, 16));
}

TEST(CalibrateCommandProcess, SigintEndsItWithStatus130AndANote) {
  // The program's output goes into a pipe that is already full, so its first
  // line -- written once the signal handling is in place -- blocks until the
  // test drains the pipe. The signal arrives while it waits there.
  int fds[2];
  // Close-on-exec keeps the child from inheriting either end by itself; it gets only the copy made
  // as its standard output.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  lnx::UniqueFd readEnd(fds[0]);
  lnx::UniqueFd writeEnd(fds[1]);
  // Filling the pipe in blocking mode would hang the test at the first write that finds no room.
  fcntl(writeEnd.get(), F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'x');
  size_t filled = 0;
  // Counts the filler so that it can be cut off the front of the output later.
  for (ssize_t n; (n = write(writeEnd.get(), filler.data(), filler.size())) > 0;) filled += n;
  // Confirms that the loop ended because the pipe is full and not through another error.
  ASSERT_EQ(errno, EAGAIN);
  // Blocking mode has to be back before the spawn: the flag belongs to the open pipe end that the
  // child's copy shares, and the child's first write would otherwise fail instead of waiting.
  fcntl(writeEnd.get(), F_SETFL, 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  std::vector<std::string> env{"WATTWARDEN_PLATFORM=sim"};
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited entry of the same name is left out, so that the simulated platform is the only
    // choice in the child's environment.
    if (!std::string_view(*e).starts_with("WATTWARDEN_PLATFORM=")) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  // The pointers refer into the strings of env, so env must not change from here until the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = WW_BINARY;
  std::string option = "--calibrate";
  char* argv[] = {binary.data(), option.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, WW_BINARY, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  // While the test held its own write end open, the read loop below would never reach the end of
  // the pipe.
  writeEnd.reset();

  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool waiting = false;
  while (!waiting && std::chrono::steady_clock::now() < giveUp) {
    const auto call = blockedIn(pid);
    // A write on standard output is the point being waited for: the header is stuck, and the
    // signal handling is in place.
    waiting = call && call->first == SYS_write && call->second == STDOUT_FILENO;
    if (!waiting) std::this_thread::yield();
  }
  // Whether this can be observed depends on the system, so failing to see it skips the test. The
  // child is killed and reaped first so that it is not left behind.
  if (!waiting) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    GTEST_SKIP() << "cannot see the program blocked in its first write";
  }
  ASSERT_EQ(kill(pid, SIGINT), 0);

  std::string out;
  char buf[4096];
  // Reading has to come before waitpid, because the child cannot finish while the pipe is full.
  // The loop ends when the child's exit closes the last write end.
  for (ssize_t n; (n = read(readEnd.get(), buf, sizeof buf)) > 0;) out.append(buf, n);
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  // The program must exit by itself with 130; being killed by the signal would look different
  // here.
  ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 130);
  ASSERT_GE(out.size(), filled);
  // Past the filler, the header and the note are the entire output, so no level was reported after
  // the signal.
  EXPECT_EQ(out.substr(filled), std::string(kHeader) +
                                    "\ncalibration interrupted; brightness put back, nothing stored\n");
}

}  // namespace
}  // namespace ww
