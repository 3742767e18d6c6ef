// The application's one controller: every piece of mutable state of the
// running application, the menu objects, and the operations the timers and
// menu actions call. The subsystems hold the pure steps; the methods that
// wire them to the platform live in app/, one file per subsystem:
//   app/warden.cpp                the constructor, throttleCandidates
//   app/launch.cpp                applicationDidFinishLaunching, applicationWillTerminate,
//                                 menuWillOpen
//   app/mode_actions.cpp          toggleEco, toggleMatch, toggleLogin, setSymbol, quit
//   app/desktop_session.cpp       followDesktopSession
//   app/governor_tick.cpp         updateThrottling, throttlingPass, restoreAll
//   app/match_charger.cpp         runChargerMatch, matchCandidates, releaseDuty, fastTick,
//                                 followFastTickNeed, noteCapReading, capStep, runningActuator
//   app/live_estimate.cpp         samplingStep, publicationStep, liveLoad
//   app/power_tick.cpp            updatePower, powerControlStep
//   app/power_lines.cpp           showPowerLines (the line builders are in app/power_status.cpp)
//   app/top_consumers_update.cpp  updateTopConsumers
//   app/cpu_model_update.cpp      learnCpuModel
//   app/kept_apps_update.cpp      updateKeptApps, releaseKeptFromDuty
//   app/never_slow_menu.cpp       toggleNeverSlow, markNeverSlow
//   app/match_actuator_menu.cpp   chooseMatchActuator, markMatchActuator
//   app/charger_rating_menu.cpp   chooseChargerRating, markChargerRating
//   app/brightness_row.cpp        refreshBrightnessLabel, toggleScreenOff, brightnessChanged
//   app/calibration_menu.cpp      startCalibration, cancelCalibration
//   app/history_record.cpp        startHistory, openHistory, recordHistory,
//                                 recordHistoryConsumers
// and beside it, as free functions of a controller:
//   app/menu_layout.cpp           assembleMenu, the menu's entries in order
//   app/perform_action.cpp        performAction, a menu action carried out
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/app_host.h"
#include "app/eco_stats.h"
#include "app/match_actuator.h"
#include "startup/globals.h"
#include "app/menu_model.h"
#include "display/calibration_run.h"
#include "energy/cpu_power_model.h"
#include "energy/soc_meter.h"
#include "energy/top_consumers.h"
#include "governor/duty_cycle.h"
#include "governor/duty_quota.h"
#include "governor/unheld_rates.h"
#include "governor/live_load.h"
#include "history/history_recorder.h"
#include "platform/platform.h"
#include "platform/task_queues.h"
#include "power/power.h"
#include "procs/kept_apps.h"
#include "procs/pid_set.h"
#include "procs/proc.h"
#include "procs/stamped_pid_set.h"

namespace ww {

// The setting that stops the power history: true when the user turned
// recording off (absent: the history is kept).
inline constexpr const char* kHistoryOffKey = "historyOff";

class Warden {
 public:
  // Reads the four settings, builds the energy meter and creates the menu
  // objects. Changes no process, starts no timer, shows nothing.
  Warden(Platform& platform, const Globals& globals);
  ~Warden();
  Warden(const Warden&) = delete;
  Warden& operator=(const Warden&) = delete;

  Platform& platform() { return platform_; }
  const Globals& globals() const { return globals_; }

  // The main thread and the background worker; absent until a host sets
  // them (a calibration needs them).
  void setTaskQueues(TaskQueues* queues) { queues_ = queues; }
  TaskQueues* taskQueues() { return queues_; }

  // A token that lives exactly as long as this controller: work that must
  // not keep the controller alive holds it weakly and checks it on the main
  // thread before touching the controller.
  std::weak_ptr<Warden*> weakSelf() const { return self_; }

  // ---- state ----
  std::optional<StatusItem> status;
  bool eco = false;
  bool dryRun = false;
  // The processes this run put in the background band, each with the start
  // time it had then: every later change acts only on that process.
  StampedPidSet throttled;
  EcoStats stats;               // ecoSamples, normalSamples, lastSeq
  TopConsumerState top;         // lastEnergy, lastEnergyAt, pidWatts
  bool matchCharger = false;
  // The user's charger rating, used where the machine reports none
  // (src/app/charger_rating_menu.cpp); nothing: as reported.
  std::optional<int> chargerWatts;
  std::optional<Power> lastPower;
  // The applications and processes never slowed this second, and the media
  // uses seen lately that the grace period runs on
  // (src/app/kept_apps_update.cpp).
  KeptSet kept;
  MediaMemory mediaMemory;
  SoCMeter soc;
  LiveLoadState live;           // liveCPU, liveGPU, nonSoCBaseline, lastLiveSeq,
                                // nonSoCSincePublish, windowStart, liveLoadW, emaCPU, emaGPU,
                                // lastSampleW
  DutyState dutyState;          // duty, dutyPhase, dutyDemoted, dutySet, dutyCount, effectiveCap
  // Match Charger's actuator as chosen (the setting "matchActuator", or
  // --match-actuator for the run), the members the quota actuator holds,
  // and each process's CPU rate while nothing held it down.
  MatchActuator matchActuator = MatchActuator::kPhases;
  QuotaHold quotaHold;
  UnheldRates unheldRates;
  std::optional<double> displayWattsSpan;
  std::optional<double> displayWattsDrift;
  bool calibrating = false;
  float preScreenOff = 0.5F;

  // ---- menu objects, created in this order ----
  MenuItem ecoItem;
  MenuItem battItem;
  MenuItem timeItem;
  MenuItem adapterItem;
  MenuItem drawItem;
  MenuItem topHeader;
  std::array<MenuItem, 3> topItems;
  MenuItem energyItem;  // what the energy figures come from
  MenuItem statsItem;
  MenuItem listItem;
  MenuItem matchItem;
  MenuItem chargerRatingItem;  // the "Charger rating" submenu's title
  // "As reported", the common ratings, and the stored rating when it is
  // none of those (hidden otherwise); exactly one is checked.
  std::array<MenuItem, 8> chargerRatingChoices;
  // The "Never Slow" submenu: the running applications and the user's rules,
  // a check on each rule (src/app/never_slow_menu.cpp); unused slots hidden.
  static constexpr size_t kNeverSlowSlots = 16;
  MenuItem neverSlowItem;
  std::array<MenuItem, kNeverSlowSlots> neverSlowChoices;
  MenuItem matchActuatorItem;  // the "Match Charger actuator" submenu's title
  std::array<MenuItem, 2> matchActuatorChoices;  // phases, CPU quota; the chosen one checked
  MenuItem liveItem;
  MenuItem brightItem;  // holds the brightness row (label above slider)
  Slider brightSlider;
  MenuItem screenOffItem;
  TextLabel brightLabel;
  MenuItem calibItem;
  MenuItem breakEvenItem;
  MenuItem loginItem;
  MenuItem historyItem;  // opens the power history's window
  MenuItem historyRecordItem;  // "Record Power History", checked while it records

  // ---- operations ----
  void updateTopConsumers(const ProcessTable& procs);
  ProcessTable throttleCandidates(const ProcessTable& procs);
  ProcessTable matchCandidates(const ProcessTable& procs);

  void updateThrottling();
  void throttlingPass();
  // The kept set for this table, from the media in use, the names and the
  // rules; says once in the system log why media use cannot be seen.
  void updateKeptApps(const ProcessTable& procs);
  // Takes the kept ones out of Match Charger's duty set (and the band) at
  // once rather than at the next cycle start.
  void releaseKeptFromDuty(const std::vector<RunningApp>& running);
  // Ends the application when its desktop session is gone and logs what
  // the window system says is missing; false when it ended.
  bool followDesktopSession();
  void restoreAll();
  void fastTick();
  void runChargerMatch(const ProcessTable& procs);
  void releaseDuty();
  // Pauses the fast timer while the fast tick has nothing to do and resumes
  // it at once when it has; called after every change of what it needs.
  void followFastTickNeed();
  // Whether the meter gave a sample.
  bool samplingStep();
  bool publicationStep(const Power& reading, TimePoint now);
  // Every power tick's reading, for the mean battery flow the next cap step
  // takes, with the SoC power of its moment; noted only while Match Charger
  // acts (on, on AC, with a rating).
  void noteCapReading(const Power& reading);
  void capStep(const Power& reading);
  double liveLoad() const;

  // The power tick: one reading, the control and statistics step on it,
  // then the menu's lines.
  void updatePower();
  // What the control step leaves for the lines: the live load and the SoC
  // meter's CPU and GPU power as they were before the step.
  struct PowerTickFigures {
    double load = 0;
    double cpu = 0;
    double gpu = 0;
  };
  // Keeps the reading, feeds the CPU-time model, the baseline's and the
  // cap's windows (a new gauge publication closes them), the live load and
  // the Eco statistics.
  PowerTickFigures powerControlStep(const Power& reading, TimePoint now);
  // Writes the power lines, the live line and the status title.
  void showPowerLines(const Power& reading, const PowerTickFigures& figures);
  // One reading for the CPU-time model's learner (src/app/cpu_model_update.cpp).
  void learnCpuModel(const Power& reading, TimePoint now);
  CpuModelLearner cpuLearner;
  // Once learned, the model is fitted and stored again after this many more
  // windows (ten minutes).
  static constexpr size_t kRelearnEveryWindows = 20;

  void refreshBrightnessLabel();
  void toggleScreenOff();
  void brightnessChanged();
  void startCalibration();

  // ---- menu and actions (src/app/menu_layout.cpp, src/app/mode_actions.cpp) ----
  // Created when the menu is assembled at launch.
  MenuItem quitItem;
  // How the application host ends the application; quit asks it.
  void setTerminateRequest(std::function<void()> request) { terminate_ = std::move(request); }
  void toggleEco();
  void toggleMatch();
  void toggleLogin();
  // Stores the charger rating (nothing: as reported), checks its choice and
  // reads the power at once.
  void chooseChargerRating(std::optional<int> watts);
  // Sets the choices' checks and the extra choice from chargerWatts.
  void markChargerRating();
  // Fills the Never Slow choices from the running applications and the
  // stored rules.
  void markNeverSlow(const std::vector<RunningApp>& running);
  void markNeverSlow(const std::vector<RunningApp>& running, const std::vector<std::string>& rules);
  // Adds the rule for this name, or takes it out when there is one; stored
  // at once, in force from the next tick.
  void toggleNeverSlow(const std::string& name);
  // Stores the actuator and checks its choice; a set held the other way is
  // released at the next cycle start, where the new actuator takes over.
  void chooseMatchActuator(MatchActuator actuator);
  // Sets the choices' checks, and greys the quota where the band cannot
  // take one.
  void markMatchActuator();
  // The actuator Match Charger uses now: the quota only where the band can
  // take one.
  MatchActuator runningActuator();
  void quit();
  void setSymbol();

  // ---- launch and end (src/app/launch.cpp) ----
  // Handles the host gave out; the sources live as long as the host.
  std::vector<int> sigSrcs;
  std::optional<int> throttleTimer;
  std::optional<int> fastTimer;
  std::optional<int> powerTimer;
  // Called once the host's loop runs: status item, menu, signals, the
  // launch switches among args ("--eco", "--match"), a first update of
  // every line, then the three timers. The host outlives the controller's
  // use of it.
  void applicationDidFinishLaunching(AppHost& host, const std::vector<std::string>& args);
  // Before each opening of the menu.
  void menuWillOpen();
  // Once, just before the application ends, whatever ended it.
  void applicationWillTerminate();

  // ---- power history (src/app/history_record.cpp) ----
  // Absent unless the application records one: the commands and the tests
  // that do not ask for it write nothing.
  std::unique_ptr<HistoryRecorder> history;
  // Whether the user wants a history kept: the setting "historyOff" read at
  // construction (absent: recording), or --no-history for a run.
  bool historyWanted = true;
  // Where the history goes; recording starts at once unless `historyWanted`
  // is false. Notices go to the system log.
  void startHistory(RecorderOptions options);
  // The menu's "Record Power History": stores the new choice and starts the
  // recorder, or writes what it holds and stops it.
  void toggleHistoryRecording();
  // The power tick's part: the reading joins the interval, and a point is
  // made once ten seconds have passed.
  void recordHistory(const Power& reading, TimePoint now);
  // The top-consumer pass's part: each application's energy over `dt`.
  void recordHistoryConsumers(const std::vector<ConsumerGroup>& groups, double dt);
  // The menu's "Power History…": the host opens its window.
  void openHistory();

  // ---- display: stopping a calibration (src/app/calibration_menu.cpp) ----
  // Stops a calibration under way and returns once it has put back the
  // brightness it found; returns at once when none is running. The quit
  // path calls it before the process ends; destroying the controller does
  // the same. The run's own hand-off to the main thread still follows and
  // clears `calibrating`.
  void cancelCalibration();
  // The latest run started from the menu; nothing before the first.
  std::shared_ptr<const CalibrationRun> calibrationRun() const { return calibration_.current(); }

 private:
  Platform& platform_;
  const Globals& globals_;
  TaskQueues* queues_ = nullptr;
  std::function<void()> terminate_;
  std::optional<std::string> shownNotice_;
  std::optional<std::string> shownMediaNotice_;
  std::shared_ptr<Warden*> self_;
  // Where startHistory said the history goes, kept for a later switch on.
  std::optional<RecorderOptions> historyPlace_;
  // The host that runs the timers, from the launch until the application
  // ends, and whether the fast timer runs there.
  AppHost* timerHost_ = nullptr;
  bool fastTimerActive_ = false;
  // The actuator that holds the duty set; it changes only at a cycle start.
  MatchActuator acting_ = MatchActuator::kPhases;
  bool learnedThisRun_ = false;
  size_t windowsSinceLearned_ = 0;

  // ---- display ----
  // Declared last so that it is destroyed first: a run still measuring is
  // stopped, and the brightness put back, before anything else goes.
  CalibrationSlot calibration_;
};

}  // namespace ww
