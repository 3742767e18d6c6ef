// The simulated machine: every reading a test can set, every background-state
// change recorded, time virtual. SimPlatform (sim_platform.h) serves it
// through the platform interfaces.
#pragma once

#include "platform/energy_meter.h"

#include <cstdint>
#include <map>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/login_items.h"
#include "platform/process_source.h"
#include "platform/value.h"
#include "platform/media_activity.h"
#include "platform/workspace.h"

namespace ww::sim {

struct Process {
  int32_t pid = 0;
  int32_t ppid = 0;
  uint32_t uid = 501;
  std::string name;                        // full executable name; the kernel keeps 15 bytes
  std::optional<std::string> exePath;
  // CPU power while running normally; lifetime energy is baseNj plus what
  // the process used while virtual time advanced (less in the background
  // band when the laptop model is on). No watts: no energy reading.
  std::optional<double> watts;
  // CPUs the process keeps busy while running normally; without it,
  // watts / Laptop::wattsPerCpu. What the band's CPU budget is shared by.
  std::optional<double> cpuDemand;
  uint64_t baseNj = 0;
  double usedNj = 0;
  // CPU-seconds since time zero while the laptop model is on: what the
  // process was given (its demand with the band's budget and the machine's
  // CPU count applied) and what it asked for.
  double cpuSeconds = 0;
  double demandedCpuSeconds = 0;
  uint64_t started = 0;                    // start stamp (also its start time)
  bool background = false;                 // in the background band
  // The CPU quota asked for this process in the band (setBandQuota), in
  // CPUs; its group's quota replaces the band's budget. Leaving the band
  // clears it.
  std::optional<double> bandQuota;
  std::optional<int> refuseWith;           // background calls fail with this errno
  bool unreadable = false;                 // short information cannot be read
};

// What a channel measures when the laptop model drives it.
enum class ChannelRole { kFixed, kEfficiencyCpu, kPerformanceCpu, kGpu };

struct Channel {
  std::optional<std::string> name;
  std::optional<std::string> unit;         // "mJ", "uJ", "nJ", "J", ...
  double watts = 0;                        // the counter grows at this rate
  uint64_t base = 0;                       // counter at virtual time zero, in `unit`
  ChannelRole role = ChannelRole::kFixed;
  double used = 0;                         // grown since time zero, in `unit`
};

// Energy since virtual time zero while the laptop model is on, in joules.
// What the charger gave and what nobody could give (the battery empty, the
// charger short of the load) together pay for the load and what went into
// the battery: chargerJ + unservedJ = loadJ + batteryJ.
struct EnergyTotals {
  double loadJ = 0;
  double chargerJ = 0;
  double batteryJ = 0;             // into the battery; negative: out of it
  double unservedJ = 0;            // load an empty battery could not carry
};

// The gauge's reading of one closed window, until it is published.
struct PendingTelemetry {
  TimePoint due{};                 // when the gauge publishes it
  double loadWatts = 0;            // averages over the window
  double inputWatts = 0;
  double batteryWatts = 0;
  bool attached = false;           // the charger was in for some of the window
};

// A laptop whose readings follow its processes: the CPU channels carry the
// processes' power, the gauge publishes the system load (processes + GPU +
// the rest of the machine + the panel at its brightness) averaged over each
// window of `publishEvery`, `publishDelay` after the window closed, and the
// battery takes what the charger delivers beyond the load. Processes in the
// background band share its CPU budget the way the Linux band's groups do
// (see bandShares), and all of them share `cpus` CPUs.
//
// The charger delivers min(chargerWatts, load + what the battery takes):
// at most maxChargeWatts while the battery is not full (no limit without
// it), nothing once it is full. Below the load the battery gives the rest
// while it has charge; when it is empty the shortfall is recorded in
// energy.unservedJ.
struct Laptop {
  bool enabled = false;
  double gpuWatts = 0;
  double baseWatts = 0;           // everything outside the SoC and the panel
  double panelSpanWatts = 0;      // panel power from brightness 0 to 1
  bool acAttached = false;
  double chargerWatts = 0;        // what the charger delivers while attached
  double chargerVolts = 20.0;
  double batteryVolts = 12.6;
  double fullMAh = 5000;
  double remainingMAh = 4000;
  // Power of one CPU kept busy. A thin laptop's chip draws about 15 W with
  // four cores busy, so about 4 W a core; rustc's 6.5 W is then 1.6 CPUs.
  double wattsPerCpu = 4.0;
  // The CPUs the processes share: when what they are given after the
  // band's budget adds up to more, everyone's CPU and power are scaled down
  // alike. Without it, no limit.
  std::optional<double> cpus;
  // What the battery takes at most while charging. Without it, no limit.
  std::optional<double> maxChargeWatts;
  Duration publishEvery = std::chrono::seconds(16);
  Duration publishDelay{};        // a window's reading appears this long after it closed
  // The adapter's dictionary while the charger is pulled (plugCharger).
  std::optional<Value> pluggedAdapter;
  EnergyTotals energy;
  // gauge state
  int64_t seq = 0;
  Duration sincePublish{};        // into the open window
  double loadJoules = 0;          // system energy in the open window
  double inputJoules = 0;         // what the charger delivered in it
  double unservedJoules = 0;      // load nobody carried in it
  bool attachedInWindow = false;
  std::vector<PendingTelemetry> pending;  // closed windows not yet published, oldest first
};

struct BackgroundChange {
  int32_t pid = 0;
  int32_t value = 0;                       // what the call asked for
  int error = 0;                           // 0: accepted
};

// One call of setBandQuota.
struct QuotaChange {
  int32_t pid = 0;
  double cpus = 0;
  bool entered = false;                    // the process was not in the band before
  int error = 0;                           // 0: accepted
};

// One call of releaseLeftovers, as the machine saw it.
struct LeftoverRelease {
  bool everything = false;
  size_t backgroundCallsBefore = 0;   // backgroundLog's length at the call
  std::optional<BandSettings> band;   // the band's settings by then
};

struct Machine {
  // Clock
  TimePoint now{};

  // Battery service: properties by key; no service when `hasBattery` is false.
  bool hasBattery = true;
  Value::Dict battery;
  std::optional<std::vector<std::optional<Value>>> powerSources;
  std::optional<Value> adapter;

  // Processes, in the kernel's listing order.
  std::vector<Process> processes;
  bool listingFails = false;
  uint32_t uid = 501;
  int32_t ownPid = 0;
  std::vector<BackgroundChange> backgroundLog;
  std::vector<QuotaChange> quotaLog;

  // Background band: the settings configureBand gave (the budget is 25 % of
  // one CPU until then), and each release of leftovers, in order. With
  // `bandWithoutBudget` the band has no CPU budget here (only lower priority)
  // and this is its description.
  std::optional<BandSettings> band;
  std::vector<LeftoverRelease> leftoverReleases;
  std::optional<std::string> bandWithoutBudget;
  // With `bandJournalProblem`, why the band keeps no journal here (its
  // runtime directory is not the user's): the band then has no budget either.
  std::optional<std::string> bandJournalProblem;

  // Window system
  std::optional<int32_t> frontPid;         // frontmost: the running application with this pid
  std::vector<RunningApp> apps;
  std::optional<std::string> workspaceNotice;  // what the window system says it is missing
  bool sessionEnded = false;                   // the compositor went away

  // Media use: the processes that play, capture, show a camera or hold an
  // idle inhibitor now, as a test sets them; with `mediaNotice` the machine
  // cannot tell (and says why).
  std::vector<MediaPid> media;
  std::optional<std::string> mediaNotice;

  // Energy-report library
  bool energyLibrary = true;
  bool subscriptionFails = false;
  bool samplesFail = false;
  bool deltaFails = false;
  std::string energyGroup = "Energy Model";
  std::vector<Channel> channels;

  // Display services
  bool brightnessControl = true;
  float brightness = 0.5F;
  uint32_t displayId = 1;

  // Login items
  LoginItemStatus loginStatus = LoginItemStatus::kNotRegistered;
  std::optional<std::string> loginError;  // register/unregister fail with this text

  // The CPU-time model the program gave the platform last (useCpuPowerModel).
  std::optional<CpuPowerModel> cpuModel;

  // Lines written to the system log.
  std::vector<std::string> logLines;

  // Settings: the named suite and the standard fallback.
  bool suiteFails = false;
  bool settingsReadOnly = false;           // set() stores nothing and says so
  // With a value, set() stores nothing and the store gives this as the reason.
  std::optional<std::string> settingsWriteProblem;
  Value::Dict settings;
  Value::Dict standardSettings;

  Laptop laptop;

  // Helpers for tests.
  Process* process(int32_t pid);
  // The process `pid` exits and `next` takes its pid, in its place in the
  // listing, as a new process: it starts after the one it replaces (its
  // start stamp is raised above the old one's when it is not) and is
  // outside the band whatever the old one was. False when no process has
  // the pid.
  bool reusePid(int32_t pid, Process next);
  // Moves virtual time on: every counter grows at the rates in force now,
  // and the laptop model (when on) publishes and drains as time passes.
  // The result does not depend on how the caller cuts time into steps: a
  // window closes and a reading is published at exactly its time, and the
  // battery fills or empties at exactly its time.
  void advance(Duration d);
  // Position of each pid in `processes`, rebuilt whenever it is found stale
  // (tests edit the list freely).
  std::unordered_map<int32_t, size_t> processIndex;

  // Brings the battery and gauge readings in line with the laptop model now.
  void applyLaptop();
  // The system load the laptop model computes now, in watts; with `band`
  // false, the load the processes would make with nobody in the band.
  double laptopLoadWatts(bool band = true) const;
  // What the charger delivers into the laptop now, in watts (0 unplugged).
  double laptopChargerWatts() const;
  // The CPUs each process is given now, by position in `processes`: its
  // demand with the band's budget and the CPU count applied (with the
  // laptop model off, its demand).
  std::vector<double> deliveredCpus() const;
  // Plugs the charger in or pulls it: while pulled there is no adapter
  // dictionary, and plugging back brings the one it had. The battery and
  // the power-source summary follow at once. Twice the same changes nothing.
  void plugCharger(bool plugged);
  // Publishes the gauge's reading of this instant at once, as the gauge of
  // a machine that ran before time zero would have: the load, the charger
  // and the battery now, under the next sequence number.
  void publishReading();
  // The band's CPU budget in force, percent of one CPU per group.
  int bandBudgetPercent() const;

 private:
  void runCounters(Duration d);
  void runBattery(Duration d);
  void closeWindow();
  void publishDue();
};

// The part of its power each process keeps, by position in
// `m.processes`: 1 outside the band, with the laptop model off, or where the
// band has no budget. A process in the band belongs to the group of its
// topmost ancestor reached through parents that are all in the band (itself
// when its parent is not in the band); each group shares the budget
// B = percent / 100 CPUs, or, when some of its members have a quota, the sum
// of their quotas, and each member keeps min(1, B / the group's total CPU
// demand).
std::vector<double> bandShares(const Machine& m);

// The built-in machine of WATTWARDEN_PLATFORM=sim (documented in the README).
Machine defaultMachine();

}  // namespace ww::sim
