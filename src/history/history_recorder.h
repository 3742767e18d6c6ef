// Keeps the history points in memory and writes them in batches: at most
// one transaction a minute of the platform clock, and whatever is left at
// exit. A crash loses at most the batch not yet written.
//
// When the file cannot be written (a read-only directory, a full disk) the
// recorder says so once a run (and once that it writes again), keeps the points in memory up to a bound (the
// oldest go first beyond it) and tries again at the next batch; the
// application runs on either way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "history/point_builder.h"
#include "platform/clock.h"

namespace ww {

struct RecorderOptions {
  std::string path;
  Duration batchEvery = std::chrono::seconds(60);
  // Six hours of points wait in memory for a file that cannot be written.
  size_t maxPending = 6 * 360;
  // Thinning, removal and the size bound run with the first batch and then
  // with a batch at most this often.
  Duration retentionEvery = std::chrono::hours(1);
  HistoryLimits limits;
};

class HistoryRecorder {
 public:
  // Opens (or makes) the file at once, so a file set aside is said at the
  // start; a failure is said and retried at the first batch.
  HistoryRecorder(RecorderOptions options, Clock& clock, HistoryNotice notice);
  // Writes what is left.
  ~HistoryRecorder();
  HistoryRecorder(const HistoryRecorder&) = delete;
  HistoryRecorder& operator=(const HistoryRecorder&) = delete;

  // One point; writes the batch when a minute has passed since the last one.
  void add(HistoryPoint point);
  // Writes every point kept now (the exit path). False when it could not.
  bool flush();

  PointBuilder& builder() { return builder_; }
  size_t pending() const { return pending_.size(); }
  // Transactions that wrote (the tests and the benchmark count them).
  int writeTransactions() const { return store_ ? store_->writeTransactions() + writesBefore_ : writesBefore_; }
  const std::string& path() const { return options_.path; }

 private:
  bool ensureOpen();
  void failed(const std::string& why);

  RecorderOptions options_;
  Clock& clock_;
  HistoryNotice notice_;
  PointBuilder builder_;
  std::optional<HistoryStore> store_;
  std::vector<HistoryPoint> pending_;
  TimePoint lastBatch_;
  std::optional<TimePoint> lastRetention_;
  bool failing_ = false;
  bool failureSaid_ = false;
  bool recoverySaid_ = false;
  bool droppedSaid_ = false;
  int writesBefore_ = 0;
};

}  // namespace ww
