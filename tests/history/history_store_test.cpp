// The history file: what a batch writes and reads back, the retention
// (thinning after a day, removal after 30 days, the size bound), and files
// that are not ours, which are set aside rather than written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "history/history_store.h"
#include "history_support.h"

namespace ww {
namespace {

using testing::HistoryDir;
using testing::pointsBetween;
using testing::samplePoint;

constexpr int64_t kNow = 1767225600 + 40 * 86400;  // 2026-02-10T00:00:00Z
constexpr int64_t kDay = 86400;

struct Opened {
  explicit Opened(const std::string& file) {
    std::string error;
    makePrivateDirectories(std::filesystem::path(file).parent_path(), error);
    store = HistoryStore::openForWriting(file, kNow,
                                         [this](const std::string& l) { notices.push_back(l); },
                                         error);
    EXPECT_TRUE(store) << error;
  }
  std::optional<HistoryStore> store;
  std::vector<std::string> notices;
};

std::vector<HistoryPoint> readAll(const HistoryStore& store) {
  std::string error;
  auto points = store.read(0, error);
  EXPECT_TRUE(points) << error;
  return points.value_or(std::vector<HistoryPoint>{});
}

TEST(HistoryStore, ABatchReadsBackWithAbsentFiguresAbsent) {
  HistoryDir dir;
  Opened o(dir.file());
  HistoryPoint bare;
  bare.time = kNow;
  bare.intervalS = 10;
  bare.socPct = 55;
  const std::vector<HistoryPoint> batch = {samplePoint(kNow - 10), bare};
  std::string error;
  ASSERT_TRUE(o.store->write(batch, std::nullopt, {}, error)) << error;
  EXPECT_EQ(readAll(*o.store), batch);
  EXPECT_EQ(o.store->writeTransactions(), 1);
  // The file is in WAL mode and the directory private.
  EXPECT_TRUE(std::filesystem::exists(dir.file() + "-wal"));
  const auto perms = std::filesystem::status(dir.path() + "/wattwarden").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST(HistoryStore, OlderThanADayIsThinnedToMinutesAndOlderThanThirtyDaysRemoved) {
  HistoryDir dir;
  Opened o(dir.file());
  // Two days at 10 s, and one point from 31 days ago.
  std::vector<HistoryPoint> points = pointsBetween(kNow - 2 * kDay, kNow);
  // Within each old minute the flow changes, so the mean is a real mean.
  for (HistoryPoint& p : points) p.batteryW = (p.time / 10) % 6 == 0 ? -10.0 : -4.0;
  points.insert(points.begin(), samplePoint(kNow - 31 * kDay));
  std::string error;
  ASSERT_TRUE(o.store->write(points, kNow, {}, error)) << error;

  const auto kept = readAll(*o.store);
  const int64_t cutoff = (kNow - kDay) / 60 * 60;
  size_t oldCount = 0;
  double oldBatteryJ = 0;
  double oldFirefoxJ = 0;
  for (const HistoryPoint& p : kept) {
    ASSERT_GT(p.time, kNow - 30 * kDay);
    if (p.time < cutoff) {
      ++oldCount;
      EXPECT_EQ(p.intervalS, 60) << p.time;
      EXPECT_NEAR(*p.batteryW, -5.0, 1e-9);  // one 10 s in six at -10 W
      oldBatteryJ += *p.batteryW * p.intervalS;
      ASSERT_EQ(p.topApps.size(), 2U);
      EXPECT_EQ(p.topApps[0].name, "Firefox");
      oldFirefoxJ += p.topApps[0].joules;
    } else {
      EXPECT_EQ(p.intervalS, 10) << p.time;
    }
  }
  EXPECT_EQ(oldCount, 24U * 60);
  // Thinning keeps the energy: the battery's and each application's.
  EXPECT_NEAR(oldBatteryJ, 24 * 3600 * -5.0, 1e-6);
  EXPECT_NEAR(oldFirefoxJ, 24 * 360 * 50.0, 1e-6);
  EXPECT_EQ(kept.size() - oldCount, static_cast<size_t>((kNow - cutoff) / 10 + 1));

  // A minute later one more minute is thinned (six points become one);
  // the thinned ones are left as they are.
  ASSERT_TRUE(o.store->write({}, kNow + 60, {}, error)) << error;
  EXPECT_EQ(readAll(*o.store).size(), kept.size() - 5);
}

TEST(HistoryStore, TheSizeBoundRemovesTheOldestFirst) {
  HistoryDir dir;
  Opened o(dir.file());
  HistoryLimits limits;
  limits.maxBytes = 256 * 1024;
  const auto points = pointsBetween(kNow - 12 * 3600, kNow);
  std::string error;
  ASSERT_TRUE(o.store->write(points, kNow, limits, error)) << error;
  const auto kept = readAll(*o.store);
  ASSERT_FALSE(kept.empty());
  EXPECT_LT(kept.size(), points.size());
  EXPECT_EQ(kept.back().time, kNow);
  EXPECT_EQ(kept.size(), static_cast<size_t>((kNow - kept.front().time) / 10 + 1));  // no holes
  EXPECT_LE(*o.store->usedBytes(), limits.maxBytes);
  // The file itself shrinks with it once the log is folded in.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file().c_str(), &raw), SQLITE_OK);
  sqlite3_wal_checkpoint_v2(raw, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_close(raw);
  EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(dir.file())), limits.maxBytes + 64 * 1024);
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void runSql(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A history of ours with enough points to span many pages.
void writeHistory(const std::string& file) {
  Opened o(file);
  std::string error;
  ASSERT_TRUE(o.store->write(pointsBetween(kNow - 3 * 3600, kNow), std::nullopt, {}, error));
  o.store.reset();
  runSql(file, "PRAGMA wal_checkpoint(TRUNCATE)");
}

struct RefusedCase {
  const char* name;
  void (*make)(const std::string& file);
  const char* why;
};

const RefusedCase kRefused[] = {
    {"text", [](const std::string& f) { std::ofstream(f) << "not a database\n"; },
     "not an SQLite file"},
    {"foreign", [](const std::string& f) { runSql(f, "CREATE TABLE notes(x); INSERT INTO notes VALUES(1)"); },
     "another application"},
    {"newer",
     [](const std::string& f) {
       writeHistory(f);
       runSql(f, "PRAGMA user_version=2");
     },
     "newer version"},
    {"damaged",
     [](const std::string& f) {
       writeHistory(f);
       // Every page after the first two overwritten: the header still
       // says SQLite, the tables do not hold.
       std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
       io.seekp(2 * 4096);
       const std::string junk(64 * 1024, '\x5a');
       io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
     },
     ""},
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, IsSetAsideWithAMessageAndANewHistoryStarts) {
  HistoryDir dir;
  std::string error;
  ASSERT_TRUE(makePrivateDirectories(dir.path() + "/wattwarden", error));
  GetParam().make(dir.file());
  const std::string before = readBytes(dir.file());

  Opened o(dir.file());
  ASSERT_TRUE(o.store);
  ASSERT_EQ(o.notices.size(), 1U);
  const std::string aside = dir.file() + ".damaged-20260210T000000";
  EXPECT_THAT(o.notices[0], ::testing::HasSubstr("set aside as " + aside));
  EXPECT_THAT(o.notices[0], ::testing::HasSubstr(GetParam().why));
  EXPECT_EQ(readBytes(aside), before);  // kept whole, not overwritten
  EXPECT_TRUE(readAll(*o.store).empty());
  ASSERT_TRUE(o.store->write({samplePoint(kNow)}, kNow, {}, error)) << error;
  EXPECT_EQ(readAll(*o.store).size(), 1U);

  // The command's reader refuses such a file and leaves it where it is.
  HistoryStore::ReadOpen outcome{};
  EXPECT_FALSE(HistoryStore::openForReading(aside, outcome, error));
  EXPECT_EQ(outcome, HistoryStore::ReadOpen::kFailed);
  EXPECT_TRUE(std::filesystem::exists(aside));
}

INSTANTIATE_TEST_SUITE_P(Files, Refused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryStore, AHistoryOfOursOpensAgainAsItIs) {
  HistoryDir dir;
  writeHistory(dir.file());
  Opened o(dir.file());
  EXPECT_TRUE(o.notices.empty());
  EXPECT_EQ(readAll(*o.store).size(), 3U * 360 + 1);
}

TEST(HistoryPath, FollowsXdgStateHome) {
  const char* saved = std::getenv("XDG_STATE_HOME");
  const std::string keep = saved != nullptr ? saved : "";
  ::setenv("XDG_STATE_HOME", "/srv/state", 1);
  EXPECT_EQ(defaultHistoryPath(), "/srv/state/wattwarden/history.sqlite");
  ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(defaultHistoryPath(), "/home/u/.local/state/wattwarden/history.sqlite");
  if (saved != nullptr) {
    ::setenv("XDG_STATE_HOME", keep.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
}

}  // namespace
}  // namespace ww
