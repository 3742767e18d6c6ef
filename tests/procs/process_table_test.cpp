#include "procs/process_table.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

sim::Process proc(int32_t pid, int32_t ppid, std::string name, uint32_t uid = 501) {
  sim::Process p;
  p.pid = pid;
  p.ppid = ppid;
  p.name = std::move(name);
  p.uid = uid;
  return p;
}

TEST(Snapshot, KeepsTheUsersProcessesInListingOrderWithShortNames) {
  sim::Machine m;
  m.uid = 501;
  m.processes = {proc(300, 1, "zsh"),
                 proc(0, 0, "kernel_task", 0),
                 proc(1, 0, "launchd", 0),
                 proc(200, 300, "NotificationCenter"),
                 proc(250, 1, "gone"),
                 proc(100, 1, "caf\xC3\xA9-\xFFtool")};
  m.processes[0].started = 7000;
  m.processes[3].started = 6000;
  m.processes[4].unreadable = true;
  sim::SimPlatform p(std::move(m));
  const ProcessTable t = snapshot(p.processes());
  ASSERT_EQ(t.size(), 3U);
  EXPECT_EQ(t[0], (Proc{300, 1, "zsh", 7000}));
  EXPECT_EQ(t[1], (Proc{200, 300, "NotificationCen", 6000}));
  EXPECT_EQ(t[2].name, "caf\xC3\xA9-\xEF\xBF\xBDtool");  // invalid byte replaced
}

TEST(Snapshot, EmptyWhenTheListingFails) {
  sim::Machine m = sim::defaultMachine();
  m.listingFails = true;
  sim::SimPlatform p(std::move(m));
  EXPECT_TRUE(snapshot(p.processes()).empty());
}

TEST(SetBackground, SendsTheBandValueAndReportsTheErrorNumber) {
  sim::SimPlatform p(sim::defaultMachine());
  EXPECT_TRUE(setBackground(p.processes(), 461, true).ok());
  EXPECT_TRUE(p.machine().process(461)->background);
  EXPECT_TRUE(setBackground(p.processes(), 461, false).ok());
  EXPECT_FALSE(p.machine().process(461)->background);
  EXPECT_EQ(setBackground(p.processes(), 424242, true).error, ESRCH);
  EXPECT_EQ(setBackground(p.processes(), 88, true).error, EPERM);  // another user's
  const auto& log = p.machine().backgroundLog;
  ASSERT_EQ(log.size(), 4U);
  EXPECT_EQ(log[0].value, 4096);
  EXPECT_EQ(log[1].value, 0);
}

TEST(ProcessReadings, AbsentForAVanishedProcess) {
  sim::SimPlatform p(sim::defaultMachine());
  EXPECT_FALSE(processEnergy(p.processes(), 424242));
  EXPECT_FALSE(executablePath(p.processes(), 424242));
  EXPECT_EQ(executablePath(p.processes(), 470), "/opt/homebrew/bin/node");
  ASSERT_TRUE(processEnergy(p.processes(), 470));
  sim::Process* node = p.machine().process(470);
  const auto before = *processEnergy(p.processes(), 470);
  node->started += 1;  // the pid was reused
  EXPECT_NE(processEnergy(p.processes(), 470)->started, before.started);
}

}  // namespace
}  // namespace ww
