#include "app/dispatch.h"

#include <gtest/gtest.h>

namespace ww {
namespace {

TEST(ParsePid, AcceptsSignedDecimalThatFits32Bits) {
  EXPECT_EQ(parsePid("42"), 42);
  EXPECT_EQ(parsePid("+42"), 42);
  EXPECT_EQ(parsePid("-7"), -7);
  EXPECT_EQ(parsePid("2147483647"), 2147483647);
  EXPECT_EQ(parsePid("-2147483648"), INT32_MIN);
  for (const char* bad : {"", "+", "-", "abc", "12a", " 12", "12 ", "2147483648", "-2147483649",
                          "99999999999999999999", "0x10", "1e3"}) {
    EXPECT_FALSE(parsePid(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace ww
