/*
 * Checks which applications and processes keptApps exempts, and the reason it reports for each. A
 * call combines a process table, the running applications, the pids using media, a list of names
 * and the user's rules. Media use is traced from the process up through its parents to the
 * applications around it, while rules and names are matched against application names. A
 * MediaMemory passed from call to call carries recent use forward, so the grace period depends on
 * calls sharing one memory and on the times given to them.
 */
#include "procs/kept_apps.h"

#include <gtest/gtest.h>

#include <chrono>

#include "procs/eco_candidates.h"
#include "procs/match_candidates.h"

namespace ww {
namespace {

using namespace std::chrono_literals;
using Pids = std::vector<int32_t>;

// Two applications and a lone process: a browser (100) whose audio service
// (102) is a child of its renderer (101); a terminal (200) whose shell (201)
// runs a player (202); a nested editor (300) started from that shell; and a
// player (400) started by the session, in no application's tree.
const ProcessTable kTable = {
    {100, 1, "browser"}, {101, 100, "renderer"}, {102, 101, "audio"},  {200, 1, "xterm"},
    {201, 200, "bash"},  {202, 201, "pw-play"},  {300, 201, "editor"}, {400, 1, "mpv"},
};
// These names differ from the table's in case or wording, so the tests can tell which one is
// matched: the rule "editor" equals the table name of 300 but not its application name "Editor",
// and keeps nothing.
const std::vector<RunningApp> kApps = {
    {100, "Browser", kRegular, std::nullopt},
    {200, "Terminal", kRegular, std::nullopt},
    {300, "Editor", kRegular, std::nullopt},
};

// Copies in the set's own iteration order, so an expectation with two pids such as {200, 300}
// relies on that order.
Pids pidsOf(const PidSet& s) { return Pids(s.begin(), s.end()); }

TEST(KeptApps, MediaUsesNamesAndRules) {
  const struct Case {
    const char* what;
    std::vector<MediaPid> media;
    std::vector<std::string> rules;
    std::unordered_set<std::string> names;
    // The applications kept, which can include several around one process: playback in 300 keeps
    // both 300 and the terminal 200, since 300 descends from 200 through the shell 201.
    Pids apps;
    // The processes that use media themselves, not the whole tree of the application. Rules and
    // names add nothing here, and a pid missing from the table, such as 999, is dropped.
    Pids procs;
    // One entry for each application kept, with its strongest reason, or for a lone process under
    // its table name. The last field is true for an application and false for a process such as
    // 400.
    std::vector<KeptEntry> entries;
  } cases[] = {
      {"nothing", {}, {}, {}, {}, {}, {}},
      {"a grandchild plays: the application keeps its tree",
       {{102, MediaUse::kPlayback}}, {}, {}, {100}, {102},
       {{100, "Browser", KeepReason::kPlayingAudio, true}}},
      {"a call: the microphone says more than the speaker",
       {{102, MediaUse::kPlayback}, {102, MediaUse::kCapture}}, {}, {}, {100}, {102},
       {{100, "Browser", KeepReason::kCall, true}}},
      {"a camera", {{101, MediaUse::kCamera}, {101, MediaUse::kCapture}}, {}, {}, {100}, {101},
       {{100, "Browser", KeepReason::kCamera, true}}},
      {"an idle inhibitor of the application itself", {{100, MediaUse::kIdleInhibitor}}, {}, {},
       {100}, {100}, {{100, "Browser", KeepReason::kPlayingVideo, true}}},
      {"a player in the terminal keeps the terminal, not the editor beside it",
       {{202, MediaUse::kPlayback}}, {}, {}, {200}, {202},
       {{200, "Terminal", KeepReason::kPlayingAudio, true}}},
      {"the nested editor plays: it and the terminal around it",
       {{300, MediaUse::kPlayback}}, {}, {}, {200, 300}, {300},
       {{200, "Terminal", KeepReason::kPlayingAudio, true},
        {300, "Editor", KeepReason::kPlayingAudio, true}}},
      {"a player of no application keeps itself", {{400, MediaUse::kPlayback}}, {}, {}, {}, {400},
       {{400, "mpv", KeepReason::kPlayingAudio, false}}},
      {"a pid that is not the user's is passed over", {{999, MediaUse::kPlayback}}, {}, {}, {}, {},
       {}},
      {"a rule, whole and with its case", {}, {"Terminal", "editor"}, {}, {200}, {},
       {{200, "Terminal", KeepReason::kUserRule, true}}},
      {"a name of the list", {}, {}, {"Browser"}, {100}, {},
       {{100, "Browser", KeepReason::kRealtimeName, true}}},
      {"the rule is told before the name and the media use",
       {{102, MediaUse::kPlayback}}, {"Browser"}, {"Browser"}, {100}, {102},
       {{100, "Browser", KeepReason::kUserRule, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh memory for each case, or media use from the case before would still be within its
    // grace period, as all cases use the same time.
    MediaMemory memory;
    const KeptSet kept = keptApps(kTable, kApps, c.media, c.names, c.rules, TimePoint{}, memory);
    EXPECT_EQ(pidsOf(kept.appPids), c.apps);
    EXPECT_EQ(pidsOf(kept.processPids), c.procs);
    EXPECT_EQ(kept.entries, c.entries);
  }
}

TEST(KeptApps, GracePeriodAfterTheLastUse) {
  // Ticks a second apart; the stream runs for the first three.
  const struct Case {
    TimePoint::duration after;  // since the last tick that saw the stream
    // The limit is inclusive: use is remembered at exactly 10 s and forgotten one nanosecond
    // later.
    bool kept;
  } cases[] = {{0s, true}, {1s, true}, {10s, true}, {10s + 1ns, false}, {11s, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::chrono::duration<double>(c.after).count());
    MediaMemory memory;
    const TimePoint start{};
    // The stream is seen at 0, 1 and 2 s, so the grace period runs from 2 s and the 10 s case asks
    // at 12 s. Counting from the first sighting instead would fail that case.
    for (int t = 0; t < 3; ++t) {
      keptApps(kTable, kApps, {{202, MediaUse::kCapture}}, {}, {}, start + t * 1s, memory);
    }
    const TimePoint last = start + 2s;
    // No media, names or rules are passed, so only the memory can keep anything here.
    const KeptSet kept = keptApps(kTable, kApps, {}, {}, {}, last + c.after, memory);
    EXPECT_EQ(kept.keepsApp(200), c.kept);
    EXPECT_EQ(kept.processPids.contains(202), c.kept);
    if (c.kept) {
      // The reason it was kept for stays through the grace period.
      ASSERT_EQ(kept.entries.size(), 1U);
      EXPECT_EQ(kept.entries[0].reason, KeepReason::kCall);
    }
  }
}

TEST(KeptApps, ThePlayerEndingDoesNotEndTheApplicationsGrace) {
  MediaMemory memory;
  keptApps(kTable, kApps, {{202, MediaUse::kPlayback}}, {}, {}, TimePoint{}, memory);
  // The player's row is removed, so its parents can no longer be looked up from the table. The
  // application has to have been remembered in its own right while 202 was still running.
  ProcessTable without = kTable;
  std::erase_if(without, [](const Proc& p) { return p.pid == 202; });
  const KeptSet kept = keptApps(without, kApps, {}, {}, {}, TimePoint{} + 5s, memory);
  // At 5 s the terminal is still within its grace period. Its entry is the only one; the ended
  // player does not appear as a lone process.
  EXPECT_TRUE(kept.keepsApp(200));
  // A lone process that ended is not told.
  EXPECT_EQ(kept.entries.size(), 1U);
}

TEST(KeptApps, ReasonTexts) {
  const std::pair<KeepReason, const char*> cases[] = {
      {KeepReason::kUserRule, "your rule"},
      {KeepReason::kRealtimeName, "a call or media application"},
      {KeepReason::kCamera, "camera in use"},
      {KeepReason::kCall, "on a call (microphone)"},
      {KeepReason::kPlayingVideo, "playing video"},
      {KeepReason::kPlayingAudio, "playing audio"},
  };
  // The texts are compared word for word, so a change of wording has to be made here too.
  for (const auto& [reason, text] : cases) EXPECT_EQ(keepReasonText(reason), text);
}

TEST(KeptApps, CycleInParentLinksEnds) {
  // Each process is the other's parent, so a climb towards the root never reaches one and must
  // stop at a repeated pid. With no applications given, 10 is kept as a lone process.
  const ProcessTable loop = {{10, 11, "a"}, {11, 10, "b"}};
  MediaMemory memory;
  const KeptSet kept = keptApps(loop, {}, {{10, MediaUse::kPlayback}}, {}, {}, TimePoint{}, memory);
  EXPECT_EQ(pidsOf(kept.processPids), Pids{10});
  EXPECT_TRUE(kept.appPids.empty());
}

}  // namespace
}  // namespace ww
