// wattwarden-sim --history FILE: a scenario's power history, recorded by
// the same code as the application's, with the charger's pull in it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "history/history_store.h"

namespace ww {
namespace {

TEST(SimHistory, AScenarioWritesItsHistory) {
  const std::string file = ::testing::TempDir() + "/sim_history/charger_pulled.sqlite";
  std::filesystem::remove_all(std::filesystem::path(file).parent_path());
  const std::string command = std::string(WW_SIM_BINARY) + " " + WW_SCENARIOS +
                              "/charger_pulled.toml --history " + file + " >/dev/null 2>&1";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << command;

  HistoryStore::ReadOpen outcome{};
  std::string error;
  const auto store = HistoryStore::openForReading(file, outcome, error);
  ASSERT_TRUE(store) << error;
  const auto points = store->read(0, error);
  ASSERT_TRUE(points) << error;
  // 30 virtual minutes at one point every 10 s (the last interval ends with
  // the run, before its point is due).
  ASSERT_GE(points->size(), 179U);
  ASSERT_LE(points->size(), 180U);
  EXPECT_EQ(points->front().time, 1767225600 + 10);
  // The charger is pulled and plugged back: both states are in the record,
  // and every point off the charger has no charger input.
  size_t off = 0;
  for (const HistoryPoint& p : *points) {
    if (!p.onCharger) {
      ++off;
      EXPECT_FALSE(p.chargerInW);
    }
  }
  EXPECT_GT(off, 0U);
  EXPECT_LT(off, points->size());
  EXPECT_TRUE(points->back().match);
  EXPECT_FALSE(points->back().topApps.empty());
}

}  // namespace
}  // namespace ww
