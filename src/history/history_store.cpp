#include "history/history_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

namespace ww {
namespace {

struct Finalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;
using StoreStatement = std::unique_ptr<sqlite3_stmt, HistoryStore::Finalizer>;

std::string lastError(sqlite3* db) { return sqlite3_errmsg(db); }

Statement prepare(sqlite3* db, const char* sql, std::string& error) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    error = lastError(db);
    sqlite3_finalize(raw);
    return nullptr;
  }
  return Statement(raw);
}

bool exec(sqlite3* db, const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    error = message != nullptr ? message : lastError(db);
    sqlite3_free(message);
    return false;
  }
  return true;
}

// The first column of the first row of a one-value query.
std::optional<int64_t> queryInt(sqlite3* db, const char* sql, std::string& error) {
  Statement s = prepare(db, sql, error);
  if (!s) return std::nullopt;
  const int rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) return sqlite3_column_int64(s.get(), 0);
  if (rc != SQLITE_DONE) error = lastError(db);
  return rc == SQLITE_DONE ? std::optional<int64_t>(0) : std::nullopt;
}

std::optional<std::string> queryText(sqlite3* db, const char* sql, std::string& error) {
  Statement s = prepare(db, sql, error);
  if (!s) return std::nullopt;
  if (sqlite3_step(s.get()) != SQLITE_ROW) {
    error = lastError(db);
    return std::nullopt;
  }
  const auto* text = sqlite3_column_text(s.get(), 0);
  return std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

constexpr const char* kSchema =
    "CREATE TABLE point("
    " time INTEGER PRIMARY KEY,"
    " interval_s INTEGER NOT NULL,"
    " resolution_s INTEGER NOT NULL,"
    " battery_w REAL, soc_pct REAL, on_charger INTEGER NOT NULL,"
    " charger_in_w REAL, charger_rated_w REAL, load_w REAL,"
    " cpu_w REAL, gpu_w REAL, display_w REAL,"
    " eco INTEGER NOT NULL, match_charger INTEGER NOT NULL,"
    " cap_w REAL, duty REAL, band_count INTEGER NOT NULL);"
    "CREATE TABLE app_energy("
    " time INTEGER NOT NULL, rank INTEGER NOT NULL, name TEXT NOT NULL, joules REAL NOT NULL,"
    " PRIMARY KEY(time, rank)) WITHOUT ROWID;";

constexpr const char* kPointColumns =
    "time, interval_s, resolution_s, battery_w, soc_pct, on_charger, charger_in_w,"
    " charger_rated_w, load_w, cpu_w, gpu_w, display_w, eco, match_charger, cap_w, duty,"
    " band_count";

// Older points, a minute to each: the averaged figures weighted by the
// seconds each point covers, the latest value of the others (SQLite takes
// the bare columns from the row with the greatest time), and each
// application's joules summed, the five heaviest kept.
constexpr const char* kThin =
    "DROP TABLE IF EXISTS temp.thin_point; DROP TABLE IF EXISTS temp.thin_app;"
    "CREATE TEMP TABLE thin_point AS SELECT MAX(time) AS time, SUM(interval_s) AS interval_s,"
    " 60 AS resolution_s,"
    " SUM(battery_w * interval_s) / SUM(CASE WHEN battery_w IS NULL THEN NULL ELSE interval_s END)"
    "  AS battery_w,"
    " soc_pct, on_charger, charger_in_w, charger_rated_w,"
    " SUM(load_w * interval_s) / SUM(CASE WHEN load_w IS NULL THEN NULL ELSE interval_s END)"
    "  AS load_w,"
    " cpu_w, gpu_w, display_w, eco, match_charger, cap_w, duty, band_count"
    " FROM point WHERE time < :cutoff AND resolution_s < 60 GROUP BY time / 60;"
    "CREATE TEMP TABLE thin_app AS SELECT a.time / 60 AS bucket, a.name AS name,"
    " SUM(a.joules) AS joules FROM app_energy a JOIN point p ON p.time = a.time"
    " WHERE p.time < :cutoff AND p.resolution_s < 60 GROUP BY a.time / 60, a.name;"
    "DELETE FROM app_energy WHERE time IN"
    " (SELECT time FROM point WHERE time < :cutoff AND resolution_s < 60);"
    "DELETE FROM point WHERE time < :cutoff AND resolution_s < 60;"
    "INSERT INTO point SELECT * FROM temp.thin_point;"
    "INSERT INTO app_energy SELECT t.time, r.rn, r.name, r.joules FROM"
    " (SELECT bucket, name, joules,"
    "  ROW_NUMBER() OVER (PARTITION BY bucket ORDER BY joules DESC, name) AS rn"
    "  FROM temp.thin_app) r JOIN temp.thin_point t ON t.time / 60 = r.bucket WHERE r.rn <= 5;"
    "DROP TABLE temp.thin_point; DROP TABLE temp.thin_app;";

std::string utcStamp(int64_t wall) {
  const std::time_t t = static_cast<std::time_t>(wall);
  std::tm tm{};
  char text[32] = "unknown";
  if (gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &tm);
  return text;
}

// What the file is to this program: a history of ours, an empty database
// ready for the schema, something it must not write (`why`), or not to be
// told now (busy, an I/O error: `why`, and nothing is decided).
enum class FileState { kOurs, kEmpty, kRefused, kUnknown };

// Only SQLite's own verdict that the bytes are no database of ours refuses
// a file; a lock or an I/O error says nothing about it.
bool damageCode(sqlite3* db) {
  const int code = sqlite3_errcode(db) & 0xff;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT || code == SQLITE_FORMAT;
}

// `deep`: SQLite's quick check too, which reads every page.
FileState examine(sqlite3* db, std::string& why, bool deep = true) {
  std::string error;
  const auto app = queryInt(db, "PRAGMA application_id", error);
  const auto version = app ? queryInt(db, "PRAGMA user_version", error) : std::nullopt;
  const auto tables = version ? queryInt(db, "SELECT COUNT(*) FROM sqlite_master", error) : std::nullopt;
  if (!app || !version || !tables) {
    if (!damageCode(db)) {
      why = error;
      return FileState::kUnknown;
    }
    why = "it cannot be read as SQLite (" + error + ")";
    return FileState::kRefused;
  }
  if (*app == 0 && *version == 0 && *tables == 0) return FileState::kEmpty;
  if (*app != kHistoryApplicationId) {
    why = "it belongs to another application";
    return FileState::kRefused;
  }
  if (*version > kHistorySchemaVersion) {
    why = "it was written by a newer version (schema " + std::to_string(*version) + ")";
    return FileState::kRefused;
  }
  if (*version < 1) {
    why = "it has no schema version";
    return FileState::kRefused;
  }
  if (!deep) return FileState::kOurs;
  const auto check = queryText(db, "PRAGMA quick_check", error);
  if (!check && !damageCode(db)) {
    why = error;
    return FileState::kUnknown;
  }
  if (!check || *check != "ok") {
    why = "it is damaged (" + (check ? *check : error) + ")";
    return FileState::kRefused;
  }
  return FileState::kOurs;
}

bool startsAsSqlite(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[16] = {};
  in.read(head, sizeof head);
  if (in.gcount() == 0) return true;  // empty: SQLite makes it a database
  return in.gcount() == 16 && std::memcmp(head, "SQLite format 3", 16) == 0;
}

bool configure(sqlite3* db, std::string& error) {
  // WAL: a crash loses no committed transaction, and readers (the command)
  // never block the writer. The write-ahead log is kept short.
  if (!exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                " PRAGMA journal_size_limit=1048576;",
            error)) {
    return false;
  }
  const auto mode = queryText(db, "PRAGMA journal_mode", error);
  if (!mode || *mode != "wal") {
    if (mode) error = "the file cannot use a write-ahead log (" + *mode + ")";
    return false;
  }
  return true;
}

bool createSchema(sqlite3* db, std::string& error) {
  // Incremental vacuum: pages freed by the retention can be given back to
  // the file system, so the size bound bounds the file.
  if (!exec(db, "PRAGMA auto_vacuum=INCREMENTAL;", error)) return false;
  const std::string sql = std::string("BEGIN;") + kSchema +
                          "PRAGMA application_id=" + std::to_string(kHistoryApplicationId) +
                          "; PRAGMA user_version=" + std::to_string(kHistorySchemaVersion) +
                          "; COMMIT;";
  if (!exec(db, sql.c_str(), error)) {
    std::string ignored;
    exec(db, "ROLLBACK", ignored);
    return false;
  }
  return true;
}

void bindOptional(sqlite3_stmt* s, int index, const std::optional<double>& v) {
  if (v) {
    sqlite3_bind_double(s, index, *v);
  } else {
    sqlite3_bind_null(s, index);
  }
}

std::optional<double> columnOptional(sqlite3_stmt* s, int index) {
  if (sqlite3_column_type(s, index) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(s, index);
}

}  // namespace

void HistoryStore::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void HistoryStore::Finalizer::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

HistoryStore::HistoryStore(HistoryStore&&) noexcept = default;
HistoryStore& HistoryStore::operator=(HistoryStore&&) noexcept = default;
HistoryStore::~HistoryStore() = default;

std::optional<HistoryStore> HistoryStore::openForWriting(const std::string& path, int64_t wallNow,
                                                         const HistoryNotice& notice,
                                                         std::string& error) {
  const auto openDb = [&](int flags) -> std::unique_ptr<sqlite3, Closer> {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK) {
      error = raw != nullptr ? lastError(raw) : "out of memory";
      return nullptr;
    }
    sqlite3_busy_timeout(db.get(), 2000);
    return db;
  };

  // A file already there is looked at read-only first, so that one that
  // is not ours is not changed, not even by a checkpoint of its log.
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::string why;
    FileState state = FileState::kRefused;
    if (!startsAsSqlite(path)) {
      why = "it is not an SQLite file";
    } else {
      auto db = openDb(SQLITE_OPEN_READONLY);
      if (!db) return std::nullopt;
      state = examine(db.get(), why);
    }
    if (state == FileState::kUnknown) {
      error = why;
      return std::nullopt;
    }
    if (state == FileState::kRefused) {
      const std::string aside = path + ".damaged-" + utcStamp(wallNow);
      std::filesystem::rename(path, aside, ec);
      if (ec) {
        error = path + " is not a history file of ours (" + why + ") and cannot be set aside: " +
                ec.message();
        return std::nullopt;
      }
      // Its log belongs to it; the shared-memory index is rebuilt from a log.
      std::filesystem::rename(path + "-wal", aside + "-wal", ec);
      std::filesystem::remove(path + "-shm", ec);
      notice("wattwarden: history: " + path + " was set aside as " + aside + ": " + why +
             "; starting a new history");
    }
  }

  auto db = openDb(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) return std::nullopt;
  std::string why;
  const FileState state = examine(db.get(), why, /*deep=*/false);
  if (state == FileState::kRefused || state == FileState::kUnknown) {
    // Changed under us since the look above; decided at the next attempt.
    error = why;
    return std::nullopt;
  }
  if (state == FileState::kEmpty && !createSchema(db.get(), error)) return std::nullopt;
  if (!configure(db.get(), error)) return std::nullopt;
  return HistoryStore(std::move(db));
}

std::optional<HistoryStore> HistoryStore::openForReading(const std::string& path,
                                                         ReadOpen& outcome, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    outcome = ReadOpen::kMissing;
    return std::nullopt;
  }
  outcome = ReadOpen::kFailed;
  if (!startsAsSqlite(path)) {
    error = path + " is not an SQLite file";
    return std::nullopt;
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (rc != SQLITE_OK) {
    error = raw != nullptr ? lastError(raw) : "out of memory";
    return std::nullopt;
  }
  sqlite3_busy_timeout(db.get(), 2000);
  std::string why;
  const FileState state = examine(db.get(), why);
  if (state == FileState::kUnknown) {
    error = path + ": " + why;
    return std::nullopt;
  }
  if (state == FileState::kEmpty) {
    outcome = ReadOpen::kMissing;
    return std::nullopt;
  }
  if (state == FileState::kRefused) {
    error = path + " is not a history this version can read: " + why;
    return std::nullopt;
  }
  outcome = ReadOpen::kOpened;
  return HistoryStore(std::move(db));
}

bool HistoryStore::write(const std::vector<HistoryPoint>& points, std::optional<int64_t> retainAt,
                         const HistoryLimits& limits, std::string& error) {
  sqlite3* db = db_.get();
  if (!exec(db, "BEGIN IMMEDIATE", error)) return false;
  const auto fail = [&] {
    std::string ignored;
    exec(db, "ROLLBACK", ignored);
    return false;
  };

  if (!insertPoint_ || !clearApps_ || !insertApp_) {
    const std::string insertSql = std::string("INSERT OR REPLACE INTO point(") + kPointColumns +
                                  ") VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    insertPoint_ = StoreStatement(prepare(db, insertSql.c_str(), error).release());
    clearApps_ = StoreStatement(prepare(db, "DELETE FROM app_energy WHERE time = ?", error).release());
    insertApp_ = StoreStatement(
        prepare(db, "INSERT INTO app_energy(time, rank, name, joules) VALUES(?,?,?,?)", error)
            .release());
    if (!insertPoint_ || !clearApps_ || !insertApp_) return fail();
  }
  const auto& insert = insertPoint_;
  const auto& clearApps = clearApps_;
  const auto& insertApp = insertApp_;
  for (const HistoryPoint& p : points) {
    sqlite3_stmt* s = insert.get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, p.time);
    sqlite3_bind_int(s, 2, p.intervalS);
    sqlite3_bind_int(s, 3, kPointSeconds);
    bindOptional(s, 4, p.batteryW);
    bindOptional(s, 5, p.socPct);
    sqlite3_bind_int(s, 6, p.onCharger ? 1 : 0);
    bindOptional(s, 7, p.chargerInW);
    bindOptional(s, 8, p.chargerRatedW);
    bindOptional(s, 9, p.loadW);
    bindOptional(s, 10, p.cpuW);
    bindOptional(s, 11, p.gpuW);
    bindOptional(s, 12, p.displayW);
    sqlite3_bind_int(s, 13, p.eco ? 1 : 0);
    sqlite3_bind_int(s, 14, p.match ? 1 : 0);
    bindOptional(s, 15, p.capW);
    bindOptional(s, 16, p.duty);
    sqlite3_bind_int(s, 17, p.bandCount);
    if (sqlite3_step(s) != SQLITE_DONE) {
      error = lastError(db);
      return fail();
    }
    sqlite3_reset(clearApps.get());
    sqlite3_bind_int64(clearApps.get(), 1, p.time);
    if (sqlite3_step(clearApps.get()) != SQLITE_DONE) {
      error = lastError(db);
      return fail();
    }
    int rank = 1;
    for (const AppEnergy& app : p.topApps) {
      sqlite3_stmt* a = insertApp.get();
      sqlite3_reset(a);
      sqlite3_bind_int64(a, 1, p.time);
      sqlite3_bind_int(a, 2, rank++);
      sqlite3_bind_text(a, 3, app.name.c_str(), static_cast<int>(app.name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(a, 4, app.joules);
      if (sqlite3_step(a) != SQLITE_DONE) {
        error = lastError(db);
        return fail();
      }
    }
  }

  sqlite3_reset(insert.get());
  sqlite3_reset(clearApps.get());
  sqlite3_reset(insertApp.get());

  if (retainAt) {
    // Thinned: whole minutes older than the full-resolution span.
    const int64_t cutoff = (*retainAt - limits.fullResolutionS) / 60 * 60;
    const std::string thin = std::string(kThin);
    // The temporary tables' statements take the cutoff as a literal: the
    // script runs through exec, which binds nothing.
    std::string script;
    for (size_t i = 0; i < thin.size();) {
      if (thin.compare(i, 7, ":cutoff") == 0) {
        script += std::to_string(cutoff);
        i += 7;
      } else {
        script += thin[i++];
      }
    }
    if (!exec(db, script.c_str(), error)) return fail();
    const std::string old = std::to_string(*retainAt - limits.keepS);
    const std::string drop = "DELETE FROM app_energy WHERE time < " + old +
                             "; DELETE FROM point WHERE time < " + old + ";";
    if (!exec(db, drop.c_str(), error)) return fail();
    // The size bound: the oldest twentieth of the points at a time.
    for (;;) {
      const auto used = usedBytes();
      if (!used || *used <= limits.maxBytes) break;
      const auto count = queryInt(db, "SELECT COUNT(*) FROM point", error);
      if (!count || *count == 0) break;
      const std::string n = std::to_string(*count / 20 > 0 ? *count / 20 : 1);
      const std::string oldest =
          "(SELECT time FROM point ORDER BY time LIMIT 1 OFFSET " + n + " - 1)";
      const std::string trim = "DELETE FROM app_energy WHERE time <= " + oldest +
                               "; DELETE FROM point WHERE time <= " + oldest + ";";
      if (!exec(db, trim.c_str(), error)) return fail();
    }
    if (!exec(db, "PRAGMA incremental_vacuum", error)) return fail();
  }
  if (!exec(db, "COMMIT", error)) return fail();
  ++writes_;
  return true;
}

std::optional<int64_t> HistoryStore::usedBytes() const {
  std::string error;
  const auto pages = queryInt(db_.get(), "PRAGMA page_count", error);
  const auto free = queryInt(db_.get(), "PRAGMA freelist_count", error);
  const auto size = queryInt(db_.get(), "PRAGMA page_size", error);
  if (!pages || !free || !size) return std::nullopt;
  return (*pages - *free) * *size;
}

std::optional<std::vector<HistoryPoint>> HistoryStore::read(int64_t since,
                                                            std::string& error) const {
  sqlite3* db = db_.get();
  // One read transaction, so the points and their applications agree.
  if (!exec(db, "BEGIN", error)) return std::nullopt;
  struct EndRead {
    sqlite3* db;
    ~EndRead() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
  } endRead{db};

  const std::string sql =
      std::string("SELECT ") + kPointColumns + " FROM point WHERE time >= ? ORDER BY time";
  Statement s = prepare(db, sql.c_str(), error);
  if (!s) return std::nullopt;
  sqlite3_bind_int64(s.get(), 1, since);
  std::vector<HistoryPoint> points;
  std::map<int64_t, size_t> byTime;
  int rc = 0;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    sqlite3_stmt* r = s.get();
    HistoryPoint p;
    p.time = sqlite3_column_int64(r, 0);
    p.intervalS = sqlite3_column_int(r, 1);
    p.batteryW = columnOptional(r, 3);
    p.socPct = columnOptional(r, 4);
    p.onCharger = sqlite3_column_int(r, 5) != 0;
    p.chargerInW = columnOptional(r, 6);
    p.chargerRatedW = columnOptional(r, 7);
    p.loadW = columnOptional(r, 8);
    p.cpuW = columnOptional(r, 9);
    p.gpuW = columnOptional(r, 10);
    p.displayW = columnOptional(r, 11);
    p.eco = sqlite3_column_int(r, 12) != 0;
    p.match = sqlite3_column_int(r, 13) != 0;
    p.capW = columnOptional(r, 14);
    p.duty = columnOptional(r, 15);
    p.bandCount = sqlite3_column_int(r, 16);
    byTime[p.time] = points.size();
    points.push_back(std::move(p));
  }
  if (rc != SQLITE_DONE) {
    error = lastError(db);
    return std::nullopt;
  }
  Statement a = prepare(db,
                        "SELECT time, name, joules FROM app_energy WHERE time >= ?"
                        " ORDER BY time, rank",
                        error);
  if (!a) return std::nullopt;
  sqlite3_bind_int64(a.get(), 1, since);
  while ((rc = sqlite3_step(a.get())) == SQLITE_ROW) {
    const auto it = byTime.find(sqlite3_column_int64(a.get(), 0));
    if (it == byTime.end()) continue;
    const auto* name = sqlite3_column_text(a.get(), 1);
    points[it->second].topApps.push_back(
        {name != nullptr ? reinterpret_cast<const char*>(name) : "",
         sqlite3_column_double(a.get(), 2)});
  }
  if (rc != SQLITE_DONE) {
    error = lastError(db);
    return std::nullopt;
  }
  return points;
}

std::optional<std::string> defaultHistoryPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::nullopt;
    base = std::string(home) + "/.local/state";
  }
  return base + "/wattwarden/history.sqlite";
}

bool makePrivateDirectories(const std::string& dir, std::string& error) {
  std::string partial;
  size_t i = 0;
  while (i < dir.size()) {
    const size_t next = dir.find('/', i + 1);
    partial = dir.substr(0, next == std::string::npos ? dir.size() : next);
    i = next == std::string::npos ? dir.size() : next;
    if (partial.empty() || partial == "/") continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot make " + partial + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = dir + " is not a directory";
    return false;
  }
  return true;
}

}  // namespace ww
