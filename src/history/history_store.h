// The power history on disk: one SQLite file in WAL mode. Points are
// written in batches, one transaction each; old points are thinned, the
// oldest removed, and the file held under a size bound.
//
// A file that is not ours (not SQLite, another application's id, a newer
// schema, or damaged) is never written: the opener renames it aside with a
// ".damaged-YYYYmmddTHHMMSS" suffix, says so, and starts a new one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history_point.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ww {

// What the file keeps.
struct HistoryLimits {
  int64_t fullResolutionS = 24 * 3600;  // newer points stay at 10 s
  int64_t keepS = 30 * 24 * 3600;       // older points are removed
  int64_t maxBytes = 50LL * 1024 * 1024;  // the oldest go first above this
};

// "WWHi": the file's application id.
inline constexpr int32_t kHistoryApplicationId = 0x57574869;
inline constexpr int kHistorySchemaVersion = 1;

using HistoryNotice = std::function<void(const std::string&)>;

class HistoryStore {
 public:
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const;
  };
  using Prepared = std::unique_ptr<sqlite3_stmt, Finalizer>;

  // Opens the file for writing, creating it (and nothing else) when it is
  // missing. A file that is not a history of ours is set aside first (a line
  // on `notice`); `wallNow` names the set-aside copy. Nothing, with the
  // reason in `error`, when the file cannot be opened or made.
  static std::optional<HistoryStore> openForWriting(const std::string& path, int64_t wallNow,
                                                    const HistoryNotice& notice,
                                                    std::string& error);
  enum class ReadOpen { kOpened, kMissing, kFailed };
  // Opens an existing file read-only; it is never moved or changed.
  static std::optional<HistoryStore> openForReading(const std::string& path, ReadOpen& outcome,
                                                    std::string& error);

  HistoryStore(HistoryStore&&) noexcept;
  HistoryStore& operator=(HistoryStore&&) noexcept;
  ~HistoryStore();

  // The points in one transaction, and, when `retainAt` is given, the
  // retention as of that wall-clock time in the same transaction. False,
  // with the reason, when nothing was written (the transaction is rolled
  // back whole).
  bool write(const std::vector<HistoryPoint>& points, std::optional<int64_t> retainAt,
             const HistoryLimits& limits, std::string& error);
  // The points from `since` (wall-clock seconds) on, oldest first.
  std::optional<std::vector<HistoryPoint>> read(int64_t since, std::string& error) const;
  // Transactions that wrote (for the tests and the benchmark).
  int writeTransactions() const { return writes_; }
  // The bytes the points occupy (pages in use).
  std::optional<int64_t> usedBytes() const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit HistoryStore(std::unique_ptr<sqlite3, Closer> db) : db_(std::move(db)) {}
  // Prepared once, on the first batch; finalized before the connection
  // closes (declared after it).
  std::unique_ptr<sqlite3, Closer> db_;
  Prepared insertPoint_;
  Prepared clearApps_;
  Prepared insertApp_;
  int writes_ = 0;
};

// $XDG_STATE_HOME/wattwarden/history.sqlite, with ~/.local/state when that
// variable is unset or not absolute; nothing without a home directory.
std::optional<std::string> defaultHistoryPath();

// Makes the directory and its missing parents, mode 0700. False, with the
// reason, when it cannot.
bool makePrivateDirectories(const std::string& dir, std::string& error);

}  // namespace ww
