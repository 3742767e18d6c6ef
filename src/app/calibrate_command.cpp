// --calibrate: the display power calibration from the command line. The fit
// is printed and stored for the application's next start.
//
// The run dims the screen for minutes, so an interrupted run must not leave
// it dim: while it measures, SIGINT, SIGTERM and SIGHUP only raise a flag
// that the run checks between its short waits; it then puts the brightness
// back and the command ends with 128 + the signal's number, the status a
// shell reports for a process that signal ended. SIGPIPE is ignored for the
// same span, so a closed output pipe cannot end the process mid-run either.
// A signal the command was started with ignored (nohup, a background job of
// a script) stays ignored.
#include <array>
#include <atomic>
#include <csignal>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/settings_notice.h"
#include "display/brightness.h"
#include "display/calibration.h"
#include "util/format.h"

namespace ww {
namespace {

constexpr const char* kNeedsBatteryPower =
    "the system load is not measured on this charger: unplug it and calibrate on battery power";


std::atomic<int> gInterruptSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

void onInterrupt(int signo) { gInterruptSignal.store(signo); }

// Installs the handlers for its lifetime and puts back whatever was there.
class InterruptWatch {
 public:
  InterruptWatch() {
    gInterruptSignal.store(0);
    struct sigaction act {};
    act.sa_handler = onInterrupt;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kWatched.size(); ++i) {
      ::sigaction(kWatched[i], nullptr, &previous_[i]);
      // A signal ignored on entry (nohup, a background job) stays ignored.
      if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kWatched[i], &act, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previousPipe_);
  }
  ~InterruptWatch() {
    ::sigaction(SIGPIPE, &previousPipe_, nullptr);
    for (size_t i = 0; i < kWatched.size(); ++i) {
      ::sigaction(kWatched[i], &previous_[i], nullptr);
    }
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool interrupted() const { return gInterruptSignal.load() != 0; }
  std::optional<int> signal() const {
    const int s = gInterruptSignal.load();
    return s != 0 ? std::optional<int>(s) : std::nullopt;
  }

 private:
  static constexpr std::array<int, 3> kWatched{SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> previous_{};
  struct sigaction previousPipe_ {};
};

}  // namespace

int runCalibrateCommand(CommandContext& ctx) {
  std::ostream& out = ctx.out;
  if (!brightnessAvailable(ctx.globals)) {
    out << "brightness control unavailable\n";
    return 1;
  }
  if (loadUnmeasuredNow(ctx.platform)) {
    out << kNeedsBatteryPower << "\n";
    return 1;
  }
  // Minutes of a dimmed screen for a fit that could not be kept: say so first.
  if (const SettingsStore* store = ctx.globals.store.get(); store && store->writeProblem()) {
    ctx.err << "wattwarden: the calibration could not be saved: " << settingsNotWritten(store)
            << "\n";
    return 1;
  }
  const InterruptWatch watch;
  out << "calibrating (screen will dim, then restore)\xE2\x80\xA6\n" << std::flush;

  const CalibrationResult result = runCalibration(
      ctx.platform, ctx.globals, kCalibrationLevels,
      [&out](const std::string& line) { out << line << '\n' << std::flush; },
      [&watch] { return watch.interrupted(); });

  if (result.loadUnmeasured) {  // the charger went in meanwhile
    out << "\n" << kNeedsBatteryPower << "\n";
    return 1;
  }
  if (result.interrupted) {
    out << "\ncalibration interrupted; brightness put back, nothing stored\n" << std::flush;
    return 128 + watch.signal().value_or(SIGINT);
  }
  if (!result.span) {
    out << "\ntoo few usable points to fit\n";
    return 0;
  }
  const double span = *result.span;
  bool saved = ctx.globals.store->set("panelWattSpan", Value(span));
  if (result.drift) saved = ctx.globals.store->set("panelWattDrift", Value(*result.drift)) && saved;
  out << format("\nfit: panel spans %.2f W from 0%% to 100%%  (%.2f W per 10%%)", span, span / 10)
      << '\n';

  std::vector<double> full;
  for (const CalPoint& p : result.points) {
    if (p.brightness == 1.0) full.push_back(p.residual());
  }
  if (full.size() == 2) {
    out << format("drift check: 100%% residual %.2fW then %.2fW  (delta %.2fW)", full[0], full[1],
                  std::fabs(full[0] - full[1]))
        << '\n';
  }
  if (!saved) {
    ctx.err << "wattwarden: the calibration could not be saved: "
            << settingsNotWritten(ctx.globals.store.get()) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace ww
