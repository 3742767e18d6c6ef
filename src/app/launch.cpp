// The running application's life: the launch sequence, the refresh before
// the menu opens, and the restore on the way out.
#include <algorithm>
#include <csignal>

#include "app/menu_layout.h"
#include "app/warden.h"

namespace ww {
namespace {

bool hasArg(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

void Warden::applicationDidFinishLaunching(AppHost& host, const std::vector<std::string>& args) {
  status = host.createStatusItem();

  host.attachMenu(assembleMenu(*this));
  setTerminateRequest([&host] { host.terminate(); });

  for (const int signo : kTerminationSignals) {
    sigSrcs.push_back(host.watchSignal(signo, [weak = weakSelf(), &host] {
      const auto self = weak.lock();
      if (!self) return;
      (*self)->restoreAll();
      host.terminate();
    }));
  }

  // For this run only; the stored settings stay as they are.
  if (hasArg(args, "--eco")) eco = true;
  if (hasArg(args, "--match")) matchCharger = true;
  if (eco) matchCharger = false;
  // Checked by the dispatch before the application starts.
  if (const MatchActuatorOption option = matchActuatorOption(args); option.value) {
    matchActuator = *option.value;
    markMatchActuator();
  }
  ecoItem.checked = eco;
  matchItem.checked = matchCharger;
  setSymbol();

  updatePower();
  updateThrottling();

  const auto every = [&host, weak = weakSelf()](Duration interval, void (Warden::*tick)()) {
    return host.addRepeatingTimer(interval, [weak, tick] {
      if (const auto self = weak.lock()) ((*self)->*tick)();
    });
  };
  using std::chrono::milliseconds;
  throttleTimer = every(milliseconds(1000), &Warden::updateThrottling);
  fastTimer = every(milliseconds(100), &Warden::fastTick);
  powerTimer = every(milliseconds(1000), &Warden::updatePower);
  // The fast timer sleeps until Match Charger or an energy meter needs it.
  timerHost_ = &host;
  fastTimerActive_ = true;
  followFastTickNeed();
}

void Warden::menuWillOpen() {
  refreshBrightnessLabel();
  updatePower();
  updateThrottling();
}

void Warden::applicationWillTerminate() {
  // A calibration under way puts the brightness back before we go.
  cancelCalibration();
  restoreAll();
  // The points not yet written go to disk now.
  if (history) (void)history->flush();
  // The host's timers end with its loop.
  timerHost_ = nullptr;
}

}  // namespace ww
