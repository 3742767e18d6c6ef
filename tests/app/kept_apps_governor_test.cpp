// The governor with media in use on the simulated laptop: Safari in front,
// Slack (420, helpers 421 and 422), Mail (430) and Terminal (450 > 451 >
// 452 > cargo 460, node 470) in the background, Spotify kept by name.
#include <gtest/gtest.h>

#include <chrono>

#include "app/warden.h"
#include "platform/sim/sim_platform.h"
#include "procs/never_slow.h"
#include "procs/process_table.h"
#include "sim_app.h"
#include "proc_ids.h"

namespace ww {
namespace {

using namespace std::chrono_literals;
using testing::SimApp;

struct Governor : SimApp {
  Governor() {
    // Terminal's shell also runs a player.
    sim::Process player;
    player.pid = 480;
    player.ppid = 452;
    player.name = "pw-play";
    player.exePath = "/usr/bin/pw-play";
    player.watts = 0.2;
    platform.machine().processes.push_back(player);
  }
  sim::Machine& machine() { return platform.machine(); }
  bool inBand(int32_t pid) { return machine().process(pid)->background; }
  void tick() {
    platform.clock().sleepFor(1s);
    w.updateThrottling();
  }
};

// Eco Mode keeps Terminal's whole tree while its player plays, records or
// shows, and for the grace period after; it is in the band within the grace
// period and one tick after the stream ended.
TEST(KeptAppsGovernor, EcoKeepsTheTreeWhileItsChildIsInMediaUseAndForTheGracePeriod) {
  for (const MediaUse use :
       {MediaUse::kPlayback, MediaUse::kCapture, MediaUse::kCamera, MediaUse::kIdleInhibitor}) {
    SCOPED_TRACE(static_cast<int>(use));
    Governor t;
    t.machine().media = {{480, use}};
    t.w.toggleEco();
    for (const int32_t pid : {450, 451, 452, 460, 470, 480}) EXPECT_FALSE(t.inBand(pid)) << pid;
    EXPECT_TRUE(t.inBand(430));  // Mail plays nothing
    ASSERT_EQ(t.w.kept.entries.size(), 2U);
    EXPECT_EQ(t.w.kept.entries[1].name, "Terminal");
    EXPECT_EQ(t.w.kept.entries[1].reason, reasonOfUse(use));
    for (int i = 0; i < 3; ++i) t.tick();

    // The stream ends between two ticks.
    t.machine().media.clear();
    const size_t grace = std::chrono::duration_cast<std::chrono::seconds>(kMediaGrace).count();
    for (size_t i = 0; i < grace; ++i) {
      t.tick();
      EXPECT_FALSE(t.inBand(450)) << "tick " << i + 1 << " after";
    }
    t.tick();
    for (const int32_t pid : {450, 451, 452, 460, 470, 480}) EXPECT_TRUE(t.inBand(pid)) << pid;
  }
}

// An application already in the band leaves it at the tick its child
// starts to play.
TEST(KeptAppsGovernor, AnApplicationInTheBandLeavesItAtTheTickItsChildPlays) {
  Governor t;
  t.w.toggleEco();
  ASSERT_TRUE(t.inBand(450));
  ASSERT_TRUE(t.inBand(480));
  t.machine().media = {{480, MediaUse::kPlayback}};
  t.tick();
  for (const int32_t pid : {450, 451, 452, 460, 470, 480}) EXPECT_FALSE(t.inBand(pid)) << pid;
  EXPECT_TRUE(t.inBand(420));
}

TEST(KeptAppsGovernor, ARuleKeepsAnApplicationThatPlaysNothing) {
  Governor t;
  ASSERT_TRUE(storeNeverSlow(*t.g.store, {"Mail", "Not Running"}));
  t.w.toggleEco();
  EXPECT_FALSE(t.inBand(430));
  EXPECT_TRUE(t.inBand(420));
  ASSERT_EQ(t.w.kept.entries.size(), 2U);
  EXPECT_EQ(t.w.kept.entries[0], (KeptEntry{430, "Mail", KeepReason::kUserRule, true}));

  // The name the user added is kept once its application starts.
  t.machine().apps.push_back({490, "Not Running", kRegular, std::nullopt});
  sim::Process late;
  late.pid = 490;
  late.ppid = 1;
  late.name = "late";
  t.machine().processes.push_back(late);
  t.tick();
  EXPECT_FALSE(t.inBand(490));
}

// Match Charger never takes a kept application's pid, what runs from its
// directory, or the process in media use itself, even where that lies
// outside the directory; nor a player of no application.
TEST(KeptAppsGovernor, MatchChargerLeavesTheKeptApplicationsAndTheMediaProcessesAlone) {
  Governor t;
  sim::Process lone;
  lone.pid = 700;
  lone.ppid = 1;
  lone.name = "mpv";
  lone.exePath = "/usr/bin/mpv";
  lone.watts = 3.0;
  t.machine().processes.push_back(lone);
  t.w.updateThrottling();
  t.tick();  // a measured interval: the watts are known
  const auto pids = [&] {
    std::vector<int32_t> out;
    for (const Proc& p : t.w.matchCandidates(snapshot(t.platform.processes()))) out.push_back(p.pid);
    return out;
  };
  const auto has = [](const std::vector<int32_t>& v, int32_t pid) {
    return std::find(v.begin(), v.end(), pid) != v.end();
  };
  const std::vector<int32_t> before = pids();
  for (const int32_t pid : {420, 421, 422, 480, 700}) EXPECT_TRUE(has(before, pid)) << pid;

  t.machine().media = {{421, MediaUse::kCapture}, {480, MediaUse::kPlayback},
                       {700, MediaUse::kPlayback}};
  t.tick();
  const std::vector<int32_t> after = pids();
  for (const int32_t pid : {420, 421, 422, 480, 700}) EXPECT_FALSE(has(after, pid)) << pid;
  EXPECT_TRUE(has(after, 460));  // cargo, in Terminal's tree but not its directory
  ASSERT_EQ(t.w.kept.entries.size(), 4U);
  EXPECT_EQ(t.w.kept.entries[0], (KeptEntry{420, "Slack", KeepReason::kCall, true}));
  EXPECT_EQ(t.w.kept.entries[3], (KeptEntry{700, "mpv", KeepReason::kPlayingAudio, false}));
}

// A duty set chosen before Slack's call began loses Slack's processes at the
// next governor tick, not at the next cycle start; the others stay.
TEST(KeptAppsGovernor, AKeptApplicationLeavesMatchChargersDutySetAtTheTick) {
  Governor t;
  t.w.matchCharger = true;
  for (const int32_t pid : {421, 460, 422}) {
    t.w.dutyState.dutySet.push_back({pid, t.machine().process(pid)->started});
  }
  t.w.dutyState.dutyDemoted = true;
  for (const ProcId& p : t.w.dutyState.dutySet) {
    ASSERT_TRUE(setBackground(t.platform.processes(), p, true).ok());
    t.w.throttled.insert(p);
  }
  t.machine().media = {{420, MediaUse::kCapture}};  // the call is Slack's own process
  t.tick();
  EXPECT_EQ(pidsOf(t.w.dutyState.dutySet), std::vector<int32_t>{460});
  EXPECT_FALSE(t.inBand(421));  // inside Slack's directory
  EXPECT_FALSE(t.inBand(422));
  EXPECT_TRUE(t.inBand(460));
  EXPECT_EQ(t.w.throttled.pids(), PidSet{460});
}

TEST(KeptAppsGovernor, WithoutMediaDetectionTheLogSaysSoOnceAndNamesStillKeep) {
  Governor t;
  t.machine().mediaNotice = "no PipeWire in this session: calls and media are known by name only";
  t.machine().media = {{480, MediaUse::kPlayback}};  // not seen: the feature is off
  t.w.toggleEco();
  for (int i = 0; i < 3; ++i) t.tick();
  EXPECT_EQ(t.machine().logLines,
            std::vector<std::string>{"WattWarden: no PipeWire in this session: calls and media "
                                     "are known by name only"});
  EXPECT_TRUE(t.inBand(480));
  EXPECT_FALSE(t.inBand(440));  // Spotify, by its name
}

}  // namespace
}  // namespace ww
