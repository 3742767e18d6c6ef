// The band's switch spoken as the first system's keyed background-state
// call, and the simulated laptop answering it.
#include "platform/dictionary/background_state.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/sim/sim_platform.h"

namespace ww::dict {
namespace {

// Takes every call down and answers each with `answer`.
class RecordedKeyedCall : public KeyedBackgroundState {
 public:
  struct Call {
    int32_t which = 0;
    int32_t pid = 0;
    int32_t value = 0;
  };
  SysResult setBackgroundState(int32_t which, int32_t pid, int32_t value) override {
    calls.push_back({which, pid, value});
    return {answer};
  }
  int answer = 0;
  std::vector<Call> calls;
};

TEST(BackgroundStateCall, CarriesTheSelectorAndTheValueOfEachDirection) {
  struct Case {
    int32_t pid;
    bool on;
    int answer;
    int32_t value;  // what the call carries
  };
  for (const Case& c : {Case{461, true, 0, 4096}, Case{461, false, 0, 0}, Case{0, true, 0, 4096},
                        Case{424242, true, ESRCH, 4096}, Case{88, false, EPERM, 0}}) {
    RecordedKeyedCall keyed;
    keyed.answer = c.answer;
    EXPECT_EQ(setInBandByKeyedCall(keyed, c.pid, c.on).error, c.answer) << c.pid;
    ASSERT_EQ(keyed.calls.size(), 1U) << c.pid;  // once: no retry
    EXPECT_EQ(keyed.calls[0].which, 4) << c.pid;
    EXPECT_EQ(keyed.calls[0].pid, c.pid);
    EXPECT_EQ(keyed.calls[0].value, c.value) << c.pid << (c.on ? " on" : " off");
  }
}

// A stamp that names another process is refused before the call and logged
// with the value the call would have carried.
TEST(BackgroundStateCall, TheSimulatedLaptopLogsAStaleStampsRefusal) {
  sim::SimPlatform p(sim::defaultMachine());
  const sim::Process* process = p.machine().process(461);
  ASSERT_NE(process, nullptr);
  const uint64_t stale = process->started + 1;
  EXPECT_EQ(p.processes().setInBandOf(461, stale, true).error, ESRCH);
  EXPECT_FALSE(p.machine().process(461)->background);
  EXPECT_TRUE(p.processes().setInBandOf(461, process->started, true).ok());
  EXPECT_TRUE(p.machine().process(461)->background);
  const auto& log = p.machine().backgroundLog;
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[0].value, 4096);
  EXPECT_EQ(log[0].error, ESRCH);
  EXPECT_EQ(log[1].value, 4096);
  EXPECT_EQ(log[1].error, 0);
}

}  // namespace
}  // namespace ww::dict
