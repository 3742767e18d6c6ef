/*
 * Checks which processes matchCandidates offers, and in what order, judging by measured watts and
 * executable paths instead of application trees. The fixture keeps three views of one world in
 * step: the machine's processes for path lookups, the process table, and the watts by pid.
 * Exclusions come from the front application, real-time applications, protected names and the
 * program's own pid; the rest are ordered with tools ahead of applications, by falling power
 * within each group. The last two tests check the exclusion lists directly and the same selection
 * made through Warden.
 */
#include "procs/match_candidates.h"

#include <gtest/gtest.h>

#include <cmath>

#include "startup/globals.h"
#include "app/warden.h"
#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

constexpr int32_t kOwnPid = 610;
using Pids = std::vector<int32_t>;

// A small world: processes with their executables and measured watts, the
// running applications and the front pid.
struct Match {
  Match() : platform(sim::Machine{}), g(startUp(platform)) {}

  Match& app(int32_t pid, std::optional<std::string> name, std::optional<std::string> bundle) {
    platform.machine().apps.push_back({pid, std::move(name), kRegular, std::move(bundle)});
    return *this;
  }
  Match& front(int32_t pid) {
    platform.machine().frontPid = pid;
    return *this;
  }
  // A process of the table; `exe` absent: its path cannot be read.
  Match& proc(int32_t pid, std::string name, std::optional<std::string> exe,
              std::optional<double> watts) {
    // The process is entered twice: in the machine, where its path is looked up by pid, and in the
    // table that is walked. The name is copied here because the table entry below moves it away.
    sim::Process p;
    p.pid = pid;
    p.ppid = 1;
    p.name = name;
    p.exePath = std::move(exe);
    platform.machine().processes.push_back(p);
    table.push_back({pid, 1, std::move(name)});
    // An unmeasured process gets no entry at all, which is not the same as an entry of 0 W.
    if (watts) pidWatts[pid] = *watts;
    return *this;
  }
  Pids run() {
    Pids pids;
    for (const Proc& p : matchCandidates(table, pidWatts, platform.workspace(),
                                         platform.processes(), g, kOwnPid)) {
      pids.push_back(p.pid);
    }
    return pids;
  }

  // Declared before g, since g is initialised by startUp from this platform.
  sim::SimPlatform platform;
  Globals g;
  ProcessTable table;
  std::unordered_map<int32_t, double> pidWatts;
};

const std::string kFront = "/Applications/Editor.app";

// The front process is given 9 W, well above the threshold, so its absence from the expected lists
// is due to the exclusion and not to low power.
Match& withFront(Match& m) {
  return m.app(5, "Editor", kFront).front(5).proc(5, "Editor", kFront + "/Contents/MacOS/Editor", 9);
}

TEST(MatchCandidates, NothingWithoutAFrontmostApplication) {
  Match m;
  m.app(5, "Editor", kFront).proc(20, "rustc", "/usr/bin/rustc", 6);
  EXPECT_EQ(m.run(), Pids{});
}

TEST(MatchCandidates, NothingBeforeAnyMeasurement) {
  Match m;
  // The front process does have a measurement here; 20 has none and so cannot qualify.
  withFront(m).proc(20, "rustc", "/usr/bin/rustc", std::nullopt);
  EXPECT_EQ(m.run(), Pids{});
}

TEST(MatchCandidates, OnlyProcessesAboveFiftyMilliwatts) {
  Match m;
  withFront(m)
      .proc(20, "at", "/usr/bin/at", 0.05)
      .proc(21, "above", "/usr/bin/above", 0.06)
      .proc(22, "none", "/usr/bin/none", std::nullopt)
      .proc(23, "nan", "/usr/bin/nan", std::nan(""));
  // The threshold is strict: 0.05 W is out and 0.06 W is in. A NaN has to be rejected as well,
  // since it would also break the ordering by power.
  EXPECT_EQ(m.run(), Pids{21});
}

TEST(MatchCandidates, TheFrontBundleIsLeftOutButNotASiblingWithALongerName) {
  Match m;
  withFront(m)
      .proc(20, "Editor Helper", kFront + "/Contents/Frameworks/Helper.app/Contents/MacOS/Helper", 3)
      .proc(21, "editor-lsp", kFront + "/Contents/Resources/lsp", 2)
      .proc(22, "Editor Beta", "/Applications/Editor.app Beta.app/Contents/MacOS/Editor Beta", 1)
      .proc(23, "Editorial", "/Applications/Editor.apps/tool", 1.5)
      .proc(24, "bundle itself", kFront, 4);  // the bundle path without a following "/"
  // Only a path that continues the bundle path with "/" is inside it. After "Editor.app", 22 goes
  // on with a space, 23 with "s", and 24 ends there, so all three stay, ordered by 4, 1.5 and 1 W.
  EXPECT_EQ(m.run(), (Pids{24, 23, 22}));
}

TEST(MatchCandidates, CommandLineToolsComeBeforeApplicationsEachByPower) {
  Match m;
  withFront(m)
      .app(30, "Mail", "/Applications/Mail.app")
      .proc(30, "Mail", "/Applications/Mail.app/Contents/MacOS/Mail", 9)
      .proc(31, "make", "/usr/bin/make", 2)
      .proc(32, "unreadable", std::nullopt, 1)  // a path that cannot be read counts as a tool
      .proc(33, "cc", "/usr/bin/cc", 3)
      .proc(34, "ld", "/usr/bin/ld", 2)
      .proc(35, "Mail Helper",
            "/Applications/Mail.app/Contents/XPCServices/Helper.app/Contents/MacOS/Helper", 12);
  // The tools come first at 3, 2, 2 and 1 W, with the tie between 31 and 34 in the order they were
  // added. The Mail helper draws the most, 12 W, and still follows every tool.
  EXPECT_EQ(m.run(), (Pids{33, 31, 34, 32, 35, 30}));
}

TEST(MatchCandidates, RealTimeApplicationsKeepTheirPidAndBundle) {
  Match m;
  withFront(m)
      .app(40, "Music", "/System/Applications/Music.app")
      .proc(40, "Music", "/System/Applications/Music.app/Contents/MacOS/Music", 2)
      .proc(41, "MusicHelper", "/System/Applications/Music.app/Contents/XPCServices/x", 2)
      .proc(42, "spawned", "/usr/libexec/spawned", 2)  // started by Music, outside its bundle
      .app(50, "zoom.us", std::nullopt)                // no bundle: only its pid
      .proc(50, "zoom.us", "/Applications/zoom.us.app/Contents/MacOS/zoom.us", 2)
      .proc(51, "caphost", "/Applications/zoom.us.app/Contents/Frameworks/caphost", 1)
      .app(60, "music", "/Applications/music.app")     // names match case-sensitively
      .proc(60, "music", "/Applications/music.app/Contents/MacOS/music", 1.5);
  // Music's bundle excludes 40 and 41 but not 42, which runs from elsewhere. Zoom has no bundle
  // path, so only pid 50 is excluded and its helper 51 stays. 51 is ranked with the tools, which
  // puts its 1 W ahead of the 1.5 W of application 60.
  EXPECT_EQ(m.run(), (Pids{42, 51, 60}));
}

TEST(MatchCandidates, ProtectedNamesAndThisProgramAreNeverCandidates) {
  Match m;
  withFront(m)
      .proc(1, "launchd", "/sbin/launchd", 5)
      .proc(70, "WattWarden", "/opt/ww/WattWarden", 5)
      .proc(kOwnPid, "ww-renamed", "/opt/ww/ww", 5)
      .proc(71, "tool", "/usr/bin/tool", 1);
  // Pid 70 carries this program's name under another pid, and kOwnPid carries another name, so the
  // name and the pid each have to be enough on their own.
  EXPECT_EQ(m.run(), Pids{71});
}

TEST(MatchCandidates, AnEmptyBundlePathExcludesNothing) {
  Match m;
  // An empty path followed by "/" would be a prefix of every absolute path, /usr/bin/rustc
  // included, and would leave no candidates.
  m.app(5, "Odd", "").front(5).proc(20, "rustc", "/usr/bin/rustc", 6);
  EXPECT_EQ(m.run(), Pids{20});
}

TEST(MatchExclusions, PidsAndBundlesInListingOrder) {
  const Globals g = [] {
    sim::SimPlatform p{sim::Machine{}};
    return startUp(p);
  }();
  const RunningApp front{5, "Editor", kRegular, kFront};
  const std::vector<RunningApp> running = {
      {0, "FaceTime", kRegular, "/System/Applications/FaceTime.app"},
      {8, "Spotify", kAccessory, "/Applications/Spotify.app"},
      {9, std::nullopt, kRegular, "/Applications/Unnamed.app"},
  };
  const MatchExclusions ex = matchExclusions(front, running, g.REALTIME_KEEP, kOwnPid);
  // FaceTime's pid 0 is not recorded, though its bundle still is. Spotify counts despite being an
  // accessory, and the application without a name adds neither pid nor bundle.
  EXPECT_EQ(ex.pids, (std::unordered_set<int32_t>{5, 8, kOwnPid}));
  EXPECT_EQ(ex.appDirs, (std::vector<std::string>{kFront, "/System/Applications/FaceTime.app",
                                                          "/Applications/Spotify.app"}));
}

TEST(MatchCandidates, TheControllerOrdersByItsMeasuredWatts) {
  sim::SimPlatform platform(sim::defaultMachine());
  const Globals g = startUp(platform);
  Warden w(platform, g);
  ProcessTable table;
  for (const auto& p : platform.machine().processes) {
    // The table holds only the user's own processes, with names cut to 15 characters.
    if (p.uid == platform.machine().uid) table.push_back({p.pid, p.ppid, p.name.substr(0, 15)});
  }
  // No watts have been set yet, so nothing passes the threshold.
  EXPECT_TRUE(w.matchCandidates(table).empty());
  w.top.pidWatts = {{470, 2.0}, {460, 3.0}, {420, 5.0}};
  const ProcessTable c = w.matchCandidates(table);
  Pids pids;
  for (const Proc& p : c) pids.push_back(p.pid);
  // 460 and 470 are ordered by their 3 and 2 W, and 420 comes last in spite of its 5 W, so the
  // order is not by power alone here either.
  EXPECT_EQ(pids, (Pids{460, 470, 420}));
}

}  // namespace
}  // namespace ww
