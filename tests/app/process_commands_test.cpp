/*
 * Drives the command line against a simulated machine and checks three things: the exit status,
 * the printed text, and what the machine recorded. A test arranges the machine, calls run, then
 * reads w.out and the machine's state. Output has to start empty on each run, because several
 * tests compare the whole text after a second run on the same world. The machine itself carries
 * over between runs, so flags, settings and the release log persist. An empty backgroundLog is the
 * evidence that a command changed no process.
 */
#include <gtest/gtest.h>

#include "sim_world.h"

namespace ww {
namespace {

using testing::SimWorld;

TEST(PidCommands, ReportTheOutcomeAndExitStatus) {
  SimWorld w;
  EXPECT_EQ(w.run({"--throttle-pid", "461"}), 0);
  EXPECT_EQ(w.out.str(), "setBackground(461, true) -> ok\n");
  EXPECT_TRUE(w.machine().process(461)->background);

  EXPECT_EQ(w.run({"--restore-pid", "461"}), 0);
  EXPECT_EQ(w.out.str(), "setBackground(461, false) -> ok\n");
  EXPECT_FALSE(w.machine().process(461)->background);

  // No process has this pid, so the call fails with errno 3 (ESRCH) and the exit status becomes 1.
  EXPECT_EQ(w.run({"--restore-pid", "99999"}), 1);
  EXPECT_EQ(w.out.str(), "setBackground(99999, false) -> FAILED errno=3\n");

  // refuseWith is the errno the simulated process answers with; 1 is EPERM. The failure is
  // reported on the normal output, so err stays empty.
  w.machine().process(470)->refuseWith = 1;
  EXPECT_EQ(w.run({"--throttle-pid", "470"}), 1);
  EXPECT_EQ(w.out.str(), "setBackground(470, true) -> FAILED errno=1\n");
  EXPECT_EQ(w.err.str(), "");
}

TEST(PidCommands, NegativePidIsRejectedWithoutTouchingAnyProcess) {
  SimWorld w;
  EXPECT_EQ(w.run({"--throttle-pid", "-1"}), 1);
  EXPECT_EQ(w.out.str(), "invalid pid -1: process ids are never negative; nothing was changed\n");
  // The rejection has to come before any setBackground call, not from a failed one; an attempt
  // would have left an entry here.
  EXPECT_TRUE(w.machine().backgroundLog.empty());
}

TEST(RestoreAll, ClearsEveryProcessOfTheUserAndCountsThem) {
  SimWorld w;
  w.machine().process(421)->background = true;
  w.machine().process(470)->refuseWith = 1;  // passed over silently
  EXPECT_EQ(w.run({"--restore-all"}), 0);
  // The count is of processes asked, not of those that changed: 470 refuses, yet it is among the
  // 19, and neither the text nor the exit status mentions it.
  EXPECT_EQ(w.out.str(), "cleared background state on 19 processes (no-op for any not throttled)\n");
  EXPECT_FALSE(w.machine().process(421)->background);
  EXPECT_EQ(w.machine().backgroundLog.size(), 19U);
  // What earlier runs left in the band is released after every listed
  // process has been asked to leave (a process still in one of our groups
  // is recognised as in the band only while the group holds it), all of it.
  ASSERT_EQ(w.machine().leftoverReleases.size(), 1U);
  EXPECT_TRUE(w.machine().leftoverReleases[0].everything);
  EXPECT_EQ(w.machine().leftoverReleases[0].backgroundCallsBefore, 19U);
  for (const auto& change : w.machine().backgroundLog) EXPECT_EQ(change.value, 0);

  // With no process left to ask, the command still succeeds and still releases leftovers, which
  // brings the release log from 1 entry to 2.
  w.machine().processes.clear();
  EXPECT_EQ(w.run({"--restore-all"}), 0);
  EXPECT_EQ(w.out.str(), "cleared background state on 0 processes (no-op for any not throttled)\n");
  EXPECT_EQ(w.machine().leftoverReleases.size(), 2U);
}

// The band's line names the mechanism with the budget of this run.
TEST(Dump, TheBandLineFollowsTheStoredBudgetAndTheMechanism) {
  SimWorld w;
  w.machine().settings["cpuBudgetPercent"] = Value(40);
  EXPECT_EQ(w.run({"--dump"}), 0);
  EXPECT_NE(w.out.str().find("frontmost (never throttled): Safari\n"
                             "background band: CPU budget 40% of one CPU per application "
                             "(simulated)\n"
                             "energy: IOReport\n"
                             "Match Charger actuator: phases\n"
                             "would throttle: 10 processes\n"),
            std::string::npos)
      << w.out.str();

  // This text replaces the whole budget phrase, even though the stored budget of 40 is still set
  // from the run above.
  w.machine().bandWithoutBudget = "lower priority only (no CPU budget here)";
  EXPECT_EQ(w.run({"--dump"}), 0);
  EXPECT_NE(w.out.str().find("\nbackground band: lower priority only (no CPU budget here)\n"
                             "energy: IOReport\n"
                             "Match Charger actuator: phases\n"
                             "would throttle: 10 processes\n"),
            std::string::npos)
      << w.out.str();
  EXPECT_EQ(w.err.str(), "");
  // Neither dump may release what earlier runs left in the band; only looking is allowed.
  EXPECT_TRUE(w.machine().leftoverReleases.empty());
}

// Of 19 owned processes 10 are candidates. Spotify (440) is left out of them and appears with its
// reason in the second list. Pid and ppid are padded to 8 characters, and names such as "Slack
// Helper (R" are 15 characters long, the most Linux keeps for a process name.
TEST(Dump, ListsTheDefaultMachinesCandidatesByPid) {
  SimWorld w;
  EXPECT_EQ(w.run({"--dump"}), 0);
  EXPECT_EQ(w.out.str(),
            "processes owned by uid 501: 19\n"
            "frontmost (never throttled): Safari\n"
            "background band: CPU budget 25% of one CPU per application (simulated)\n"
            "energy: IOReport\n"
            "Match Charger actuator: phases\n"
            "would throttle: 10 processes\n"
            "\n"
            "  420     ppid=1       Slack\n"
            "  421     ppid=420     Slack Helper (R\n"
            "  422     ppid=420     Slack Helper (G\n"
            "  430     ppid=1       Mail\n"
            "  450     ppid=1       Terminal\n"
            "  451     ppid=450     login\n"
            "  452     ppid=451     zsh\n"
            "  460     ppid=452     cargo\n"
            "  461     ppid=460     rustc\n"
            "  470     ppid=452     node\n"
            "never slowed: 1\n"
            "  440     Spotify: a call or media application\n");
  EXPECT_TRUE(w.machine().backgroundLog.empty());
}

TEST(Dump, SortsCandidatesByPidAndSaysNilWithoutAFront) {
  sim::Machine m;
  m.uid = 7;
  auto p = [](int32_t pid, int32_t ppid, const char* name) {
    sim::Process x;
    x.pid = pid;
    x.ppid = ppid;
    x.name = name;
    x.uid = 7;
    return x;
  };
  // The pids are deliberately out of order, and 120 is a child of the higher 900. The expected
  // 120, 900, 4500 is a numeric order; sorting as text would put 4500 before 900. Process 900
  // stays a candidate although its parent, pid 1, is the frontmost one.
  m.processes = {p(900, 1, "b"), p(120, 900, "c"), p(4500, 900, "d"), p(1, 0, "front")};
  m.apps = {{1, "Front", kRegular, std::nullopt}, {900, "B", kRegular, std::nullopt}};
  m.frontPid = 1;
  SimWorld w(m);
  EXPECT_EQ(w.run({"--dump"}), 0);
  EXPECT_EQ(w.out.str(),
            "processes owned by uid 7: 4\n"
            "frontmost (never throttled): Front\n"
            "background band: CPU budget 25% of one CPU per application (simulated)\n"
            "energy: unavailable\n"
            "Match Charger actuator: phases\n"
            "would throttle: 3 processes\n"
            "\n"
            "  120     ppid=900     c\n"
            "  900     ppid=1       b\n"
            "  4500    ppid=900     d\n"
            "never slowed: 0\n");

  // Without a known front application nothing may be throttled, so the candidates drop from 3 to 0
  // while the owned count stays 4.
  w.machine().frontPid.reset();
  EXPECT_EQ(w.run({"--dump"}), 0);
  EXPECT_EQ(w.out.str(),
            "processes owned by uid 7: 4\n"
            "frontmost (never throttled): nil\n"
            "background band: CPU budget 25% of one CPU per application (simulated)\n"
            "energy: unavailable\n"
            "Match Charger actuator: phases\n"
            "would throttle: 0 processes\n"
            "\n"
            "never slowed: 0\n");

  // A missing name prints the same "nil" as a missing front, so that word alone does not tell the
  // two cases apart.
  w.machine().apps[0].name.reset();  // a front application without a name
  w.machine().frontPid = 1;
  EXPECT_EQ(w.run({"--dump"}), 0);
  EXPECT_NE(w.out.str().find("frontmost (never throttled): nil\n"), std::string::npos);
}

}  // namespace
}  // namespace ww

namespace ww {
namespace {

// After the specified lines: each application never slowed with its
// reason, then a player of no application, then why media use is unseen.
TEST(Dump, TellsWhatIsNeverSlowedAndWhyAfterTheCandidates) {
  SimWorld w;
  sim::Process player;
  player.pid = 800;
  player.ppid = 1;
  player.name = "mpv";
  w.machine().processes.push_back(player);
  // Media use by a process counts for the application above it. 421 is a child of Slack (420), so
  // the camera spares Slack. 470 leads through 452 and 451 to Terminal (450), which is reported as
  // on a call. 800 belongs to no application and is listed by itself.
  w.machine().media = {{421, MediaUse::kCamera}, {470, MediaUse::kCapture},
                       {800, MediaUse::kIdleInhibitor}};
  // "Zoom" matches nothing on this machine and adds no line; only Mail is spared by the rule.
  w.machine().settings["neverSlow"] = Value::array({"Mail", "Zoom"});
  ASSERT_EQ(w.run({"--dump"}), 0);
  const std::string out = w.out.str();
  const size_t at = out.find("never slowed: ");
  // Must stop the test here, since substr with npos as its start would throw.
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.substr(at),
            "never slowed: 5\n"
            "  420     Slack: camera in use\n"
            "  430     Mail: your rule\n"
            "  440     Spotify: a call or media application\n"
            "  450     Terminal: on a call (microphone)\n"
            "  800     mpv: playing video (a process of no application)\n");
  // All ten default candidates are gone: three of Slack, one of Mail and six under Terminal,
  // because sparing an application spares its helpers and descendants too.
  EXPECT_NE(out.find("would throttle: 0 processes\n"), std::string::npos) << out;

  // The media entries are still set, but with a notice present they no longer count. The list
  // shrinks from 5 to the 2 applications known by rule or by name, and the notice closes the
  // output.
  w.machine().mediaNotice = "no PipeWire in this session: calls and media are known by name only";
  ASSERT_EQ(w.run({"--dump"}), 0);
  EXPECT_TRUE(w.out.str().ends_with(
      "never slowed: 2\n"
      "  430     Mail: your rule\n"
      "  440     Spotify: a call or media application\n"
      "media use: no PipeWire in this session: calls and media are known by name only\n"))
      << w.out.str();
  EXPECT_EQ(w.err.str(), "");
}

}  // namespace
}  // namespace ww
