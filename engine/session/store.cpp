/*
 * Runs the session store's SQL over one SQLite connection and retries busy writes. Exec and Query
 * compile and bind through Prepare, under DB's recursive mutex; Query passes the held lock to a
 * DBRows cursor, so the connection stays reserved until the cursor reads past its last row or is
 * destroyed. Failures whose primary result code is SQLITE_BUSY become BusyError, which
 * WithBusyRetry retries after each pause; every other failure is wrapped with the label and the
 * store's path.
 */
#include "engine/session/store.h"

#include <thread>

#include <fmt/format.h>
#include <sqlite3.h>

namespace zov::engine::session {

// Doubles truncate toward zero (2.5 gives 2). Text goes through std::stoll, which takes a leading
// number ("7" gives 7) and gives 0 when there is none or it overflows. NULL gives 0.
int64_t IntAt(const Row& row, size_t column) {
  const Value& v = row.at(column);
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&v)) {
    try {
      return std::stoll(*s);
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

// Doubles go through std::to_string, so 2.5 reads as "2.500000".
std::string TextAt(const Row& row, size_t column) {
  const Value& v = row.at(column);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  return {};
}

bool IsNullAt(const Row& row, size_t column) { return std::holds_alternative<std::nullptr_t>(row.at(column)); }

// The temporary cursor is destroyed at the end of this statement, which releases the connection
// even when more rows remain.
std::optional<Row> Store::QueryRow(std::string_view sql, const std::vector<Value>& args) {
  return Query(sql, args)->Next();
}

namespace {

// The statements of DB talk to the C interface directly: a step's own result
// code tells a busy database from other failures, and column types come back
// as stored.
struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Masking to the low byte folds extended codes such as SQLITE_BUSY_SNAPSHOT into SQLITE_BUSY.
[[noreturn]] void Fail(sqlite3* db, int rc) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if ((rc & 0xff) == SQLITE_BUSY) throw BusyError(msg);
  throw zov::Error(msg);
}

StmtPtr Prepare(sqlite3* db, std::string_view sql, const std::vector<Value>& args) {
  if (!db) throw zov::Error("sql: database is closed");
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  // Owned before the result check, so a failed prepare still finalizes what it produced. Only the
  // first statement in sql is compiled.
  StmtPtr stmt(raw);
  if (rc != SQLITE_OK) Fail(db, rc);
  // A missing or extra argument fails before anything runs. Placeholders are numbered from 1.
  if (static_cast<size_t>(sqlite3_bind_parameter_count(raw)) != args.size()) {
    throw zov::Error(fmt::format("sql: expected {} arguments, got {}", sqlite3_bind_parameter_count(raw), args.size()));
  }
  for (size_t i = 0; i < args.size(); ++i) {
    int index = static_cast<int>(i + 1);
    const Value& v = args[i];
    if (const auto* n = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(raw, index, *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(raw, index, *d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so args need not outlive the statement.
      rc = sqlite3_bind_text64(raw, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(raw, index);
    }
    if (rc != SQLITE_OK) Fail(db, rc);
  }
  return stmt;
}

class DBRows final : public Rows {
 public:
  DBRows(std::unique_lock<std::recursive_mutex> lock, StmtPtr stmt, sqlite3* db)
      : lock_(std::move(lock)), stmt_(std::move(stmt)), db_(db) {}

  std::optional<Row> Next() override {
    if (!stmt_) return std::nullopt;
    sqlite3_stmt* s = stmt_.get();
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) {
      Finish();
      return std::nullopt;
    }
    if (rc != SQLITE_ROW) {
      // Read before Finish releases the lock, while no other thread can have changed the
      // connection's error.
      std::string msg = sqlite3_errmsg(db_);
      Finish();
      if ((rc & 0xff) == SQLITE_BUSY) throw BusyError(msg);
      throw zov::Error(msg);
    }
    int n = sqlite3_column_count(s);
    Row row;
    row.reserve(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
      switch (sqlite3_column_type(s, c)) {
        case SQLITE_NULL: row.emplace_back(nullptr); break;
        case SQLITE_INTEGER: row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(s, c))); break;
        case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(s, c)); break;
        // TEXT and BLOB both arrive as raw bytes. An empty value may come back as a null pointer
        // and becomes empty text.
        default: {
          const void* data = sqlite3_column_blob(s, c);
          int bytes = sqlite3_column_bytes(s, c);
          row.emplace_back(data ? std::string(static_cast<const char*>(data), static_cast<size_t>(bytes))
                                : std::string());
        }
      }
    }
    return row;
  }

 private:
  // Releases the statement and the connection as soon as the rows are read.
  void Finish() {
    stmt_.reset();
    if (lock_.owns_lock()) lock_.unlock();
  }

  std::unique_lock<std::recursive_mutex> lock_;
  StmtPtr stmt_;
  sqlite3* db_;
};

}  // namespace

DB::DB(core::sqlite::Database database, std::string path) : db_(std::move(database)), path_(std::move(path)) {}

DB::~DB() = default;

// Returned rows are stepped through and dropped, so the statement runs to completion.
// sqlite3_changes64 reports the latest INSERT, UPDATE or DELETE on the connection, and the mutex
// keeps other threads out until it is read.
int64_t DB::Exec(std::string_view sql, const std::vector<Value>& args) {
  std::lock_guard lock(mu_);
  sqlite3* handle = db_ ? db_->Handle() : nullptr;
  StmtPtr stmt = Prepare(handle, sql, args);
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) Fail(handle, rc);
  return sqlite3_changes64(handle);
}

std::unique_ptr<Rows> DB::Query(std::string_view sql, const std::vector<Value>& args) {
  // A unique_lock, not a lock_guard, so that it can move into the cursor.
  std::unique_lock lock(mu_);
  sqlite3* handle = db_ ? db_->Handle() : nullptr;
  StmtPtr stmt = Prepare(handle, sql, args);
  return std::make_unique<DBRows>(std::move(lock), std::move(stmt), handle);
}

void DB::Close() {
  std::lock_guard lock(mu_);
  // Resetting an empty optional does nothing. Later statements see a null handle, and Prepare
  // throws.
  db_.reset();
}

int64_t WithBusyRetry(const Store& store, std::string_view label, const std::function<int64_t()>& attempt,
                      std::span<const std::chrono::milliseconds> pauses) {
  // tried counts busy failures so far. With five pauses, failures 1 to 5 sleep pauses[0] to
  // pauses[4] and the sixth throws, so there are at most six attempts; with no pauses there is
  // one.
  for (size_t tried = 0;; ++tried) {
    try {
      return attempt();
    } catch (const BusyError& e) {
      if (tried < pauses.size()) {
        std::this_thread::sleep_for(pauses[tried]);
        continue;
      }
      std::string path = store.Path();
      // For example, label session.End and path /d/sessions.sqlite give "session.End into
      // /d/sessions.sqlite: database is locked".
      throw zov::Error(path.empty() ? std::string(label) : fmt::format("{} into {}", label, path), e);
    } catch (const std::exception& e) {
      std::string path = store.Path();
      throw zov::Error(path.empty() ? std::string(label) : fmt::format("{} into {}", label, path), e);
    }
  }
}

int64_t ExecWithBusyRetry(Store& store, std::string_view label, std::string_view sql, const std::vector<Value>& args) {
  return WithBusyRetry(store, label, [&] { return store.Exec(sql, args); });
}

}  // namespace zov::engine::session
