/*
 * Wraps SQLite connections and prepared statements in move-only owners that free their handle when
 * destroyed, and turns failing result codes into zov::Error. Busy and locked failures carry a 100
 * ms retry hint. A Statement keeps the raw connection of the Database that prepared it and uses it
 * for error messages, so the Database must outlive its statements. Transaction begins with BEGIN
 * IMMEDIATE and rolls back when destroyed unless Commit succeeded.
 */
#include "core/sqlite/sqlite.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/base/error.h"

namespace zov::core::sqlite {

namespace {

// Uses the connection's latest error message, or the text of rc alone when there is no connection;
// a non-empty what prefixes the message.
Error SqliteError(sqlite3* db, int rc, std::string_view what) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  Error e(what.empty() ? std::string(msg) : fmt::format("{}: {}", what, msg));
  // Extended result codes are on, so only the low byte gives the primary code:
  // SQLITE_BUSY_SNAPSHOT, 517, has low byte 5, which is SQLITE_BUSY.
  int primary = rc & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) e.WithRetryAfter(std::chrono::milliseconds(100));
  return e;
}

}  // namespace

Database Database::Open(const std::string& path, const OpenOptions& o) {
  // With NOMUTEX, SQLite does not serialize calls on the connection, so one Database must not be
  // used from two threads at once.
  int flags = SQLITE_OPEN_NOMUTEX;
  flags |= o.read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | (o.create ? SQLITE_OPEN_CREATE : 0));
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // db owns the handle before the error check, because sqlite3_open_v2 can return a handle even on
  // failure; it is then closed as the exception unwinds.
  Database db(raw, path);
  if (rc != SQLITE_OK) throw SqliteError(raw, rc, "");
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, o.busy_timeout_ms);
  // WAL is requested only on writable connections.
  if (o.wal && !o.read_only) db.Exec("PRAGMA journal_mode=WAL");
  if (o.foreign_keys) db.Exec("PRAGMA foreign_keys=ON");
  return db;
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)) {}

// The current handle is closed before the other's is taken, and self-assignment is a no-op.
Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Database::~Database() {
  if (db_) sqlite3_close_v2(db_);
}

void Database::Exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  // sqlite3_exec runs each statement in sql in order and stops at the first error. Its message is
  // copied into msg before sqlite3_free releases it.
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    Error e(msg);
    int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) e.WithRetryAfter(std::chrono::milliseconds(100));
    throw e;
  }
}

Statement Database::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The explicit length lets sql be a view with no terminating NUL.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) throw SqliteError(db_, rc, "preparing statement");
  return Statement(stmt, db_);
}

int64_t Database::LastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }
int64_t Database::Changes() const { return sqlite3_changes64(db_); }
bool Database::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

// db_ is copied, not cleared, because only stmt_ is owned.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = other.db_;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void Statement::Check(int rc, const char* what) const {
  if (rc != SQLITE_OK) throw SqliteError(db_, rc, what);
}

Statement& Statement::Bind(int index, int64_t value) {
  Check(sqlite3_bind_int64(stmt_, index, value), "binding parameter");
  return *this;
}

Statement& Statement::Bind(int index, double value) {
  Check(sqlite3_bind_double(stmt_, index, value), "binding parameter");
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so text need not outlive the call.
  Check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
        "binding parameter");
  return *this;
}

Statement& Statement::Bind(int index, Blob blob) {
  // A zero-length blob must still be a blob, not NULL.
  static const char kEmpty = 0;
  const void* data = blob.data.empty() ? &kEmpty : blob.data.data();
  Check(sqlite3_bind_blob64(stmt_, index, data, blob.data.size(), SQLITE_TRANSIENT), "binding parameter");
  return *this;
}

Statement& Statement::Bind(int index, std::nullptr_t) {
  Check(sqlite3_bind_null(stmt_, index), "binding parameter");
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error e = SqliteError(db_, rc, "");
  // The statement is reset before throwing so it can be bound and stepped again.
  sqlite3_reset(stmt_);
  throw e;
}

void Statement::Run() {
  while (Step()) {
  }
  // Resetting readies the statement to run again; sqlite3_reset leaves its bindings in place.
  sqlite3_reset(stmt_);
}

void Statement::Reset() { sqlite3_reset(stmt_); }

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }
bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
// Column indices count from 0, unlike Bind's parameter indices, which count from 1.
int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::Double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string_view Statement::TextView(int column) const {
  // Blob access keeps the bytes as stored; text and blob columns alike.
  const void* data = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  // NULL and zero-length values both give an empty view. The view is valid only until the next
  // Step, Reset or type conversion of this column.
  if (!data || n <= 0) return {};
  return {static_cast<const char*>(data), static_cast<size_t>(n)};
}

std::string Statement::Text(int column) const { return std::string(TextView(column)); }

// IMMEDIATE takes the write lock at BEGIN, so a busy failure shows up here rather than at the
// first write.
Transaction::Transaction(Database& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!done_) {
    try {
      db_.Exec("ROLLBACK");
    } catch (...) {
      // The transaction may already have been rolled back by SQLite itself.
    }
  }
}

void Transaction::Commit() {
  db_.Exec("COMMIT");
  // done_ is set only after COMMIT succeeds, so a failed commit leaves the rollback to the
  // destructor.
  done_ = true;
}

// Puts a backslash before each %, _ and backslash, so the pattern matches them literally only when
// used with ESCAPE '\'. For example, 50%_off becomes 50\%\_off.
std::string EscapeLike(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace zov::core::sqlite
