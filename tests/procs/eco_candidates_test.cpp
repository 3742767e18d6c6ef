/*
 * Checks which processes throttleCandidates picks, and in what order, when it walks the process
 * trees of the running applications. Each test fills a simulated machine with applications and a
 * front pid, passes a hand-written process table, and compares the resulting pids as an ordered
 * list. The rows of the table are pid, parent pid and name, and the table is separate from the
 * machine, so an application can be running without having a row.
 */
#include "procs/eco_candidates.h"

#include <gtest/gtest.h>

#include "startup/globals.h"
#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

constexpr int32_t kOwnPid = 610;

// A small world: a table, the running applications and the front pid.
struct Eco {
  Eco() : platform(sim::Machine{}), g(startUp(platform)) {}

  Eco& app(int32_t pid, std::optional<std::string> name, int policy = kRegular) {
    platform.machine().apps.push_back({pid, std::move(name), policy, std::nullopt});
    return *this;
  }
  Eco& front(int32_t pid) {
    platform.machine().frontPid = pid;
    return *this;
  }
  std::vector<int32_t> run(const ProcessTable& table) {
    std::vector<int32_t> pids;
    for (const Proc& p : throttleCandidates(table, platform.workspace(), g, kOwnPid)) {
      pids.push_back(p.pid);
    }
    return pids;
  }

  // The platform must stay declared before g: members are initialised in this order, and startUp
  // reads the platform to produce g.
  sim::SimPlatform platform;
  Globals g;
};

using Pids = std::vector<int32_t>;

TEST(EcoCandidates, NothingWithoutAFrontmostApplication) {
  Eco e;
  e.app(10, "A").app(20, "B");
  EXPECT_EQ(e.run({{10, 1, "A"}, {20, 1, "B"}}), Pids{});
}

TEST(EcoCandidates, WalksApplicationTreesLastRootFirst) {
  Eco e;
  e.app(5, "Front").app(10, "A").app(20, "B").front(5);
  const ProcessTable t = {{5, 1, "Front"}, {6, 5, "front-child"}, {10, 1, "A"}, {11, 10, "a1"},
                          {20, 1, "B"},    {21, 20, "b1"}};
  // Roots are taken from the end of the application list, so 20 comes before 10, and each parent
  // precedes its child. The front application's tree, 5 and 6, is left out.
  EXPECT_EQ(e.run(t), (Pids{20, 21, 10, 11}));
}

TEST(EcoCandidates, LaterChildIsVisitedFirstAndStaleLinksCountOnce) {
  Eco e;
  e.app(5, "Front").app(10, "A").front(5);
  // 12 appears as a child of 10 and (stale record) of 11.
  const ProcessTable t = {{10, 1, "A"}, {11, 10, "c1"}, {12, 10, "c2"}, {12, 11, "c2-stale"}};
  // From 10 the later child 12 is taken before 11. When 11 is visited, its stale link leads to 12
  // again, which has already been counted.
  EXPECT_EQ(e.run(t), (Pids{10, 12, 11}));
}

TEST(EcoCandidates, ExcludedRoots) {
  Eco e;
  e.front(5)
      .app(5, "Front")
      .app(kOwnPid, "WattWarden")
      .app(30, "zoom.us")
      .app(31, "Zoom.us")
      .app(32, std::nullopt)
      .app(33, "Menu Extra", kAccessory)
      .app(34, "Agent", kBackgroundOnly)
      .app(0, "No Pid")
      .app(-1, "Negative");
  const ProcessTable t = {{5, 1, "Front"},     {kOwnPid, 1, "WattWarden"}, {30, 1, "zoom.us"},
                          {301, 30, "zhelp"},  {31, 1, "zoom.us"},         {32, 1, "nameless"},
                          {33, 1, "menuextra"}, {331, 33, "mchild"},       {34, 1, "agent"}};
  // The application's name decides, with its case: 31 stays because it is listed as "Zoom.us",
  // although its row says "zoom.us". An excluded root takes its children with it, as 301 and 331
  // show, while an application without a name is still eligible.
  EXPECT_EQ(e.run(t), (Pids{32, 31}));
}

TEST(EcoCandidates, ProtectedProcessesAreSkippedButTheirChildrenAreNot) {
  Eco e;
  e.app(5, "Front").app(10, "A").front(5);
  const ProcessTable t = {{10, 1, "A"},
                          {11, 10, "WindowServer"},
                          {12, 11, "grandchild"},
                          {13, 10, "NotificationCen"},
                          {14, 10, "NotificationCenter"}};
  // The protected name is the 15-character "NotificationCen", so the longer spelling of 14 does
  // not match. WindowServer (11) is dropped from the result but still walked through, which is how
  // 12 is reached.
  EXPECT_EQ(e.run(t), (Pids{10, 14, 12}));
}

TEST(EcoCandidates, AnApplicationOutsideTheTableStillContributesItsChildren) {
  Eco e;
  e.app(5, "Front").app(10, "Other User's App").front(5);
  // Pid 10 has no row and so cannot be returned itself, but it still serves as the root for 11.
  EXPECT_EQ(e.run({{11, 10, "child"}}), Pids{11});
}

TEST(EcoCandidates, ACycleOfParentLinksEnds) {
  Eco e;
  e.app(5, "Front").app(10, "A").front(5);
  // The links run 10 to 11 to 12 and back to 10. The walk must stop at a pid it has already seen
  // or it would not end.
  EXPECT_EQ(e.run({{10, 12, "A"}, {11, 10, "x"}, {12, 11, "y"}}), (Pids{10, 11, 12}));
}

}  // namespace
}  // namespace ww
