/*
 * Counts how often a Deferred runs its search function, to pin down that the search waits for the
 * first question, runs once and is shared by copies and threads.
 */
#include "util/deferred.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ww {
namespace {

TEST(Deferred, LooksOnceAtTheFirstQuestionAndCopiesShareTheAnswer) {
  int searches = 0;
  Deferred<int> value([&searches]() -> std::optional<int> {
    ++searches;
    return 7;
  });
  const Deferred<int> copy = value;
  EXPECT_EQ(searches, 0);  // nobody asked yet
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, 7);
  EXPECT_EQ(*value, 7);
  EXPECT_EQ(searches, 1);

  // Assigning or resetting detaches this object only; the copy keeps the shared 7, and neither
  // step searches again.
  value = 9;  // known at once, and apart from the copy
  EXPECT_EQ(*value, 9);
  EXPECT_EQ(*copy, 7);
  value.reset();
  EXPECT_FALSE(value.has_value());
  EXPECT_EQ(searches, 1);
}

TEST(Deferred, ASearchThatFindsNothingIsMissingAndIsNotRepeated) {
  int searches = 0;
  const Deferred<int> value([&searches]() -> std::optional<int> {
    ++searches;
    return std::nullopt;
  });
  EXPECT_FALSE(value);
  EXPECT_FALSE(value.has_value());
  // Two questions, one search: an empty result must be remembered as an answer, distinct from not
  // having asked.
  EXPECT_EQ(searches, 1);
  EXPECT_FALSE(Deferred<int>().has_value());
}

TEST(Deferred, ThreadsAskingAtOnceShareOneSearch) {
  std::atomic<int> searches = 0;
  const Deferred<int> value([&searches]() -> std::optional<int> {
    ++searches;
    return 3;
  });
  std::vector<std::thread> threads;
  std::atomic<int> sum = 0;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { sum += *value; });
  // Joining first makes both totals final: eight threads adding 3 each give 24.
  for (auto& t : threads) t.join();
  EXPECT_EQ(searches.load(), 1);
  EXPECT_EQ(sum.load(), 24);
}

}  // namespace
}  // namespace ww
