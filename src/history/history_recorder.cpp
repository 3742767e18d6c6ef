#include "history/history_recorder.h"

#include <filesystem>

namespace ww {

HistoryRecorder::HistoryRecorder(RecorderOptions options, Clock& clock, HistoryNotice notice)
    : options_(std::move(options)), clock_(clock), notice_(std::move(notice)),
      lastBatch_(clock.now()) {
  pending_.reserve(16);
  (void)ensureOpen();
}

HistoryRecorder::~HistoryRecorder() {
  if (!pending_.empty()) (void)flush();
}

bool HistoryRecorder::ensureOpen() {
  if (store_) return true;
  std::string error;
  const std::string dir = std::filesystem::path(options_.path).parent_path().string();
  if (!dir.empty() && !makePrivateDirectories(dir, error)) {
    failed(error);
    return false;
  }
  store_ = HistoryStore::openForWriting(options_.path, clock_.wallSeconds().value_or(0), notice_,
                                        error);
  if (!store_) {
    failed("cannot open " + options_.path + ": " + error);
    return false;
  }
  return true;
}

void HistoryRecorder::failed(const std::string& why) {
  // Said once a run: a disk that is nearly full fails and recovers by
  // turns (closing the file folds its log in and frees room).
  failing_ = true;
  if (failureSaid_) return;
  failureSaid_ = true;
  notice_("wattwarden: history: " + why + "; keeping the points in memory and trying again " +
          "at the next batch");
}

void HistoryRecorder::add(HistoryPoint point) {
  pending_.push_back(std::move(point));
  if (pending_.size() > options_.maxPending) {
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(pending_.size() - options_.maxPending));
    if (!droppedSaid_) {
      droppedSaid_ = true;
      notice_("wattwarden: history: more points wait than memory keeps; the oldest are dropped");
    }
  }
  if (clock_.now() - lastBatch_ >= options_.batchEvery) (void)flush();
}

bool HistoryRecorder::flush() {
  const TimePoint now = clock_.now();
  lastBatch_ = now;
  if (pending_.empty()) return true;
  if (!ensureOpen()) return false;
  std::optional<int64_t> retainAt;
  if (!lastRetention_ || now - *lastRetention_ >= options_.retentionEvery) {
    retainAt = clock_.wallSeconds();
  }
  std::string error;
  if (!store_->write(pending_, retainAt, options_.limits, error)) {
    failed("cannot write " + options_.path + ": " + error);
    // A store whose file went away or broke is opened afresh next time.
    writesBefore_ += store_->writeTransactions();
    store_.reset();
    return false;
  }
  if (retainAt) lastRetention_ = now;
  pending_.clear();
  if (failing_) {
    failing_ = false;
    if (!recoverySaid_) notice_("wattwarden: history: writing " + options_.path + " again");
    recoverySaid_ = true;
  }
  return true;
}

}  // namespace ww
