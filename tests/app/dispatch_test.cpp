/*
 * Checks how an argument list is turned into one action of the program. The pid parser is tested
 * by itself first, then whole command lines run against a simulated machine and are told apart by
 * exit status and the start of their output. The table matters mainly for precedence: the
 * program's own ranking of options decides, not their order on the command line, and a pid that
 * does not parse lets a lower-ranked option take over.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include "sim_world.h"

namespace ww {
namespace {

using testing::SimWorld;

// The whole text must be one number, with at most one sign and no spaces. The limits are tested
// from both sides: 2147483647 is taken and 2147483648 is not. The last refused text uses digits
// outside ASCII.
TEST(ParsePid, AcceptsSignedDecimalThatFits32Bits) {
  EXPECT_EQ(parsePid("42"), 42);
  EXPECT_EQ(parsePid("+42"), 42);
  EXPECT_EQ(parsePid("-7"), -7);
  EXPECT_EQ(parsePid("007"), 7);
  EXPECT_EQ(parsePid("2147483647"), 2147483647);
  EXPECT_EQ(parsePid("-2147483648"), INT32_MIN);
  for (const char* bad : {"", "+", "-", "abc", "12a", " 12", "12 ", "2147483648", "-2147483649",
                          "99999999999999999999", "0x10", "1e3", "+-1", "١٢"}) {
    EXPECT_FALSE(parsePid(bad).has_value()) << bad;
  }
}

// Which face of the program an argument list selects, told apart by the
// first line each one prints.
struct DispatchCase {
  std::vector<std::string> args;
  std::string firstLine;  // prefix of standard output; empty: the application path
  int status;
};

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTest, FirstMatchingOptionDecides) {
  SimWorld w;
  const DispatchCase& c = GetParam();
  const int status = w.run(c.args);
  EXPECT_EQ(status, c.status);
  // On the application path this build can only print its notice, on the error stream, so standard
  // output must stay empty.
  if (c.firstLine.empty()) {
    EXPECT_EQ(w.out.str(), "");
    EXPECT_EQ(w.err.str(), "wattwarden: the menu-bar application is not available in this build\n");
  } else {
    // substr stops at the end of a shorter output, so too little text fails the comparison instead
    // of throwing.
    EXPECT_EQ(w.out.str().substr(0, c.firstLine.size()), c.firstLine) << w.out.str();
    EXPECT_EQ(w.err.str(), "");
  }
}

const char* kRestoreAll = "cleared background state on ";
const char* kPower = "battery ";
const char* kDump = "processes owned by uid 501: ";

// --restore-all wins even when written last, a valid pid option beats --power, and --dump beats
// --help. 4294967296 is 2 to the power 32 and is refused, not wrapped to 0. By contrast -5 does
// parse, so it reaches the call and fails there with status 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchTest,
    ::testing::Values(
        DispatchCase{{}, "", 2},
        DispatchCase{{"--eco"}, "", 2},
        DispatchCase{{"--match"}, "", 2},
        DispatchCase{{"--power", "--eco"}, kPower, 0},
        DispatchCase{{"--live", "--power"}, kPower, 0},
        DispatchCase{{"--dump", "--power", "--restore-all"}, kRestoreAll, 0},
        DispatchCase{{"--throttle-pid", "461", "--restore-all"}, kRestoreAll, 0},
        DispatchCase{{"--power", "--throttle-pid", "461"}, "setBackground(461, true) -> ok", 0},
        DispatchCase{{"--restore-pid", "+461"}, "setBackground(461, false) -> ok", 0},
        DispatchCase{{"--throttle-pid"}, "", 2},
        DispatchCase{{"--throttle-pid", "abc"}, "", 2},
        DispatchCase{{"--throttle-pid", "12a"}, "", 2},
        DispatchCase{{"--throttle-pid", ""}, "", 2},
        DispatchCase{{"--throttle-pid", "4294967296"}, "", 2},
        DispatchCase{{"--throttle-pid", "x", "--restore-pid", "461", "--dump"}, kDump, 0},
        DispatchCase{{"--throttle-pid", "-5"}, "invalid pid -5", 1},
        DispatchCase{{"--POWER"}, "", 2},
        DispatchCase{{"--power=1"}, "", 2},
        DispatchCase{{"--pow"}, "", 2},
        DispatchCase{{"--dump", "--eco"}, kDump, 0},
        DispatchCase{{"--help", "--dump"}, kDump, 0},
        DispatchCase{{"--help"}, "usage: wattwarden", 0},
        DispatchCase{{"--version", "--eco"}, "wattwarden ", 0}));

// The valid 461 belongs to the second option, and the empty log shows that it was never acted on.
TEST(Dispatch, OnlyTheFirstPidOptionIsLookedAt) {
  SimWorld w;
  EXPECT_EQ(w.run({"--throttle-pid", "x", "--restore-pid", "461"}), 2);
  EXPECT_TRUE(w.machine().backgroundLog.empty());
}

}  // namespace
}  // namespace ww
