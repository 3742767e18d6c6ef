#include "procs/stamped_pid_set.h"

#include <gtest/gtest.h>

namespace ww {
namespace {

// Inserting a pid again with another start time makes it name the new
// process; erasing by process leaves a pid that names another one.
TEST(StampedPidSet, APidNamesOneProcessAtATime) {
  StampedPidSet set;
  EXPECT_TRUE(set.insert({30, 7}));
  EXPECT_TRUE(set.insert({10, 1}));
  EXPECT_FALSE(set.insert({30, 7}));
  EXPECT_TRUE(set.insert({30, 8}));
  EXPECT_EQ(set.ids(), (std::vector<ProcId>{{10, 1}, {30, 8}}));
  EXPECT_FALSE(set.contains(ProcId{30, 7}));
  EXPECT_EQ(set.erase(ProcId{30, 7}), 0U);
  EXPECT_TRUE(set.contains(30));
  EXPECT_EQ(set.erase(ProcId{30, 8}), 1U);
  EXPECT_EQ(set.find(30), std::nullopt);
  EXPECT_EQ(set.find(10), (ProcId{10, 1}));
  EXPECT_EQ(set.pids(), PidSet{10});
}

}  // namespace
}  // namespace ww
