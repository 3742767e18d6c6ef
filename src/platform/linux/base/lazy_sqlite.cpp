// SQLite, opened with the power history's file.
#include "platform/linux/base/lazy_library.h"

#pragma GCC visibility push(hidden)
#include <sqlite3.h>

// Written out because the macros can only return a value, while a failed open must also set the
// handle. SQLite callers close the handle even after a failed open, so *ppDb has to hold something
// that can be closed: null, for which sqlite3_close_v2 does nothing. ppDb itself must not be null,
// as it is written without a test.
extern "C" int sqlite3_open_v2(const char* filename, sqlite3** ppDb, int flags, const char* zVfs) {
  static const auto real = ww::lnx::libsqlite().function<decltype(&::sqlite3_open_v2)>("sqlite3_open_v2");
  if (real == nullptr) {
    *ppDb = nullptr;
    return SQLITE_CANTOPEN;
  }
  return real(filename, ppDb, flags, zVfs);
}

// The fallbacks follow what each call would mean. Work that was not done gives SQLITE_ERROR, while
// close and finalize give SQLITE_OK because there is nothing to release. Column readers give 0 or
// nullptr; for sqlite3_column_type, 0 is none of SQLite's type codes, which run from 1 to 5.
// sqlite3_errmsg ignores its handle and returns a fixed text, so a caller reporting a failed open
// still has a reason to print.
WW_LAZY_CALL(libsqlite, int, sqlite3_bind_double, (sqlite3_stmt* a0, int a1, double a2), (a0, a1, a2), SQLITE_ERROR)
WW_LAZY_CALL(libsqlite, int, sqlite3_bind_int, (sqlite3_stmt* a0, int a1, int a2), (a0, a1, a2), SQLITE_ERROR)
WW_LAZY_CALL(libsqlite, int, sqlite3_bind_int64, (sqlite3_stmt* a0, int a1, sqlite3_int64 a2), (a0, a1, a2), SQLITE_ERROR)
WW_LAZY_CALL(libsqlite, int, sqlite3_bind_null, (sqlite3_stmt* a0, int a1), (a0, a1), SQLITE_ERROR)
WW_LAZY_CALL(libsqlite, int, sqlite3_bind_text, (sqlite3_stmt* a0, int a1, const char* a2, int a3, void(*a4)(void*)), (a0, a1, a2, a3, a4), SQLITE_ERROR)
WW_LAZY_CALL(libsqlite, int, sqlite3_busy_timeout, (sqlite3* a0, int ms), (a0, ms), SQLITE_ERROR)
WW_LAZY_CALL(libsqlite, int, sqlite3_close_v2, (sqlite3* a0), (a0), SQLITE_OK)
WW_LAZY_CALL(libsqlite, double, sqlite3_column_double, (sqlite3_stmt* a0, int iCol), (a0, iCol), 0)
WW_LAZY_CALL(libsqlite, int, sqlite3_column_int, (sqlite3_stmt* a0, int iCol), (a0, iCol), 0)
WW_LAZY_CALL(libsqlite, sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt* a0, int iCol), (a0, iCol), 0)
WW_LAZY_CALL(libsqlite, const unsigned char *, sqlite3_column_text, (sqlite3_stmt* a0, int iCol), (a0, iCol), nullptr)
WW_LAZY_CALL(libsqlite, int, sqlite3_column_type, (sqlite3_stmt* a0, int iCol), (a0, iCol), 0)
WW_LAZY_CALL(libsqlite, int, sqlite3_errcode, (sqlite3 *db), (db), SQLITE_ERROR)
WW_LAZY_CALL(libsqlite, const char *, sqlite3_errmsg, (sqlite3* a0), (a0), "libsqlite3.so.0 could not be loaded")
WW_LAZY_CALL(libsqlite, int, sqlite3_exec, (sqlite3* a0, const char *sql, int (*callback)(void*,int,char**,char**), void * a3, char **errmsg), (a0, sql, callback, a3, errmsg), SQLITE_ERROR)
WW_LAZY_CALL(libsqlite, int, sqlite3_finalize, (sqlite3_stmt *pStmt), (pStmt), SQLITE_OK)
WW_LAZY_VOID(libsqlite, sqlite3_free, (void* a0), (a0))
WW_LAZY_CALL(libsqlite, int, sqlite3_prepare_v2, (sqlite3 *db, const char *zSql, int nByte, sqlite3_stmt **ppStmt, const char **pzTail), (db, zSql, nByte, ppStmt, pzTail), SQLITE_ERROR)
WW_LAZY_CALL(libsqlite, int, sqlite3_reset, (sqlite3_stmt *pStmt), (pStmt), SQLITE_ERROR)
WW_LAZY_CALL(libsqlite, int, sqlite3_step, (sqlite3_stmt* a0), (a0), SQLITE_ERROR)

#pragma GCC visibility pop
