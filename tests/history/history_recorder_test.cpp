// The recorder's batches over virtual hours, and what it does when the file
// cannot be written: a read-only directory, a full disk (a small tmpfs), a
// kill -9 in the middle of the record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "history/history_recorder.h"
#include "history_support.h"
#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

using ::testing::HasSubstr;
using std::chrono::seconds;
using testing::HistoryDir;
using testing::samplePoint;
using testing::Tmpfs;

struct Recording {
  explicit Recording(const std::string& file, size_t maxPending = 6 * 360) : platform(sim::Machine{}) {
    RecorderOptions options;
    options.path = file;
    options.maxPending = maxPending;
    recorder = std::make_unique<HistoryRecorder>(
        options, platform.clock(), [this](const std::string& l) { notices.push_back(l); });
  }
  // Ten virtual seconds, then one point.
  void step() {
    platform.clock().sleepFor(seconds(kPointSeconds));
    recorder->add(samplePoint(*platform.clock().wallSeconds()));
    ++added;
  }
  void run(Duration span) {
    for (auto n = span / seconds(kPointSeconds); n > 0; --n) step();
  }
  std::vector<HistoryPoint> onDisk() const {
    HistoryStore::ReadOpen outcome{};
    std::string error;
    auto store = HistoryStore::openForReading(recorder->path(), outcome, error);
    if (!store) return {};
    return store->read(0, error).value_or(std::vector<HistoryPoint>{});
  }

  sim::SimPlatform platform;
  std::vector<std::string> notices;
  std::unique_ptr<HistoryRecorder> recorder;
  size_t added = 0;
};

TEST(HistoryRecorder, WritesOneTransactionAMinuteAndTheRestAtExit) {
  HistoryDir dir;
  Recording r(dir.file());
  size_t mostPending = 0;
  for (int i = 0; i < 2 * 360 + 3; ++i) {
    r.step();
    mostPending = std::max(mostPending, r.recorder->pending());
    // Never more transactions than whole minutes gone by.
    ASSERT_LE(r.recorder->writeTransactions(), static_cast<int>(r.added * 10 / 60)) << i;
  }
  EXPECT_EQ(r.recorder->writeTransactions(), 120);
  EXPECT_LE(mostPending, 6U);
  EXPECT_EQ(r.onDisk().size(), 720U);  // the last three wait for the next batch
  EXPECT_TRUE(r.recorder->flush());
  EXPECT_EQ(r.onDisk().size(), r.added);
  EXPECT_TRUE(r.notices.empty());
}

TEST(HistoryRecorder, AReadOnlyDirectoryIsSaidOnceAndRetriedEachBatch) {
  Tmpfs fs("size=1m,mode=0755");
  if (!fs.mounted()) GTEST_SKIP() << fs.error();
  ASSERT_TRUE(fs.remount("", MS_RDONLY)) << std::strerror(errno);
  const std::string file = fs.path() + "/state/wattwarden/history.sqlite";
  Recording r(file, /*maxPending=*/40);
  r.run(std::chrono::minutes(10));
  ASSERT_EQ(r.notices.size(), 2U);  // cannot make the directory; the oldest dropped
  EXPECT_THAT(r.notices[0], HasSubstr("Read-only file system"));
  EXPECT_THAT(r.notices[0], HasSubstr("trying again"));
  EXPECT_THAT(r.notices[1], HasSubstr("oldest are dropped"));
  EXPECT_EQ(r.recorder->pending(), 40U);

  ASSERT_TRUE(fs.remount("", 0)) << std::strerror(errno);
  r.run(std::chrono::minutes(1));
  ASSERT_EQ(r.notices.size(), 3U);
  EXPECT_THAT(r.notices[2], HasSubstr("again"));
  EXPECT_EQ(r.recorder->pending(), 0U);
  EXPECT_EQ(r.onDisk().size(), 40U);
}

int countWith(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(part) != std::string::npos;
  }));
}

TEST(HistoryRecorder, AFullDiskIsSaidOnceAndNothingIsLostOnceThereIsRoom) {
  Tmpfs fs("size=64k");
  if (!fs.mounted()) GTEST_SKIP() << fs.error();
  const std::string file = fs.path() + "/wattwarden/history.sqlite";
  Recording r(file);
  for (int minute = 0; minute < 240 && r.notices.empty(); ++minute) r.run(std::chrono::minutes(1));
  ASSERT_EQ(r.notices.size(), 1U) << "the disk never filled";
  EXPECT_THAT(r.notices[0], HasSubstr("cannot write"));
  EXPECT_THAT(r.notices[0], HasSubstr("full"));
  // It runs on; the points wait in memory; the failure is not said again.
  size_t mostPending = 0;
  for (int i = 0; i < 6 * 60; ++i) {
    r.step();
    mostPending = std::max(mostPending, r.recorder->pending());
  }
  EXPECT_EQ(countWith(r.notices, "cannot write"), 1);
  EXPECT_GE(mostPending, 60U);

  ASSERT_TRUE(fs.remount("size=8m")) << std::strerror(errno);
  r.run(std::chrono::minutes(1));
  EXPECT_LE(countWith(r.notices, "history.sqlite again"), 1);
  EXPECT_TRUE(r.recorder->flush());
  EXPECT_EQ(r.recorder->pending(), 0U);
  const auto points = r.onDisk();
  ASSERT_EQ(points.size(), r.added);
  for (size_t i = 1; i < points.size(); ++i) ASSERT_EQ(points[i].time - points[i - 1].time, 10);
}

// A real child records until it is killed with SIGKILL; what it committed
// is on disk, what it lost is less than one batch, and the file opens.
TEST(HistoryRecorder, AKillNineLosesAtMostTheLastBatch) {
  HistoryDir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    Recording r(dir.file());
    int reported = 0;
    for (;;) {
      r.step();
      if (r.recorder->writeTransactions() != reported) {
        reported = r.recorder->writeTransactions();
        const uint32_t committed = static_cast<uint32_t>(r.added);
        if (::write(fds[1], &committed, sizeof committed) != sizeof committed) ::_exit(1);
        ::usleep(2000);
      }
    }
  }
  ::close(fds[1]);
  uint32_t committed = 0;
  for (int batches = 0; batches < 5; ++batches) {
    ASSERT_EQ(::read(fds[0], &committed, sizeof committed), static_cast<ssize_t>(sizeof committed));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  // It opens for writing as it is: nothing set aside.
  Recording after(dir.file());
  EXPECT_TRUE(after.notices.empty());
  const auto points = after.onDisk();
  EXPECT_GE(points.size(), committed);
  EXPECT_EQ(points.size() % 6, 0U);  // whole batches only
  for (size_t i = 1; i < points.size(); ++i) ASSERT_EQ(points[i].time - points[i - 1].time, 10);
}

}  // namespace
}  // namespace ww
