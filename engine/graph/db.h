// The graph store's handle: one SQLite database file (by convention
// <data dir>/db.sqlite) and the content-addressed object directory beside it
// (<data dir>/objects).
//
//   auto db = graph::DB::Open(dir + "/db.sqlite", dir + "/objects");
//   graph::Tx tx = db.BeginTx();
//   auto id = graph::InsertNode(tx, "File", payload);
//   tx.Commit();
//
// A DB is a small pool of connections, each set up alike (WAL, 5 s busy
// timeout, synchronous=NORMAL, 64 MiB cache, 256 MiB mmap, foreign keys on),
// so tasks of one process may share it; other processes open their own DB on
// the same file and SQLite orders the writers. A Tx holds one connection for
// its whole life: reads through the DB while a Tx is open run on another
// connection and do not see the Tx's uncommitted writes.
//
// The operations on nodes, edges, objects and side tables are free functions
// in the headers beside this one (nodes.h, edges.h, objects.h, ...).
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/sqlite/sqlite.h"

namespace zov::engine::graph {

namespace sqlite = zov::core::sqlite;

class DB;
namespace detail {
struct Shared;  // the pool and object-directory state shared by a DB and its leases
struct Pooled;  // one connection with its cache of prepared statements
}

// A connection taken from a DB's pool; given back when destroyed.
class Conn {
 public:
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  ~Conn();

  sqlite::Database& operator*() const;
  sqlite::Database* operator->() const { return &**this; }

  // A statement prepared once per connection and kept for reuse, reset and
  // ready for new bindings. For the hot write paths; the same text must not
  // be in use twice at once.
  sqlite::Statement& Cached(std::string_view sql);

 private:
  friend class DB;
  friend class Tx;
  Conn(std::shared_ptr<detail::Shared> shared, std::unique_ptr<detail::Pooled> pooled);
  void GiveBack() noexcept;
  std::shared_ptr<detail::Shared> shared_;
  std::unique_ptr<detail::Pooled> pooled_;
};

// The rows of a query, stepped with Next. Holds its connection (when it came
// from the DB rather than a Tx) until destroyed.
class Rows {
 public:
  Rows(std::optional<Conn> conn, sqlite::Statement stmt);
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&& other) noexcept;
  bool Next() { return stmt_.Step(); }
  bool IsNull(int column) const { return stmt_.IsNull(column); }
  int64_t Int(int column) const { return stmt_.Int(column); }
  double Double(int column) const { return stmt_.Double(column); }
  std::string Text(int column) const { return stmt_.Text(column); }
  std::string_view TextView(int column) const { return stmt_.TextView(column); }

 private:
  std::optional<Conn> conn_;  // declared first: the statement is finalised before the connection returns
  sqlite::Statement stmt_;
};

struct ExecResult {
  int64_t RowsAffected = 0;
  int64_t LastInsertID = 0;
};

struct TxOptions {
  // A read-only transaction starts with a deferred BEGIN: a consistent view
  // for readers, no write lock. Writers always start with BEGIN IMMEDIATE.
  bool ReadOnly = false;
  // When stop is requested, the running statement is interrupted and fails.
  std::stop_token Cancel;
};

// An open transaction on one connection of the pool; rolled back on
// destruction unless committed.
class Tx {
 public:
  Tx(Tx&& other) noexcept;
  Tx& operator=(Tx&&) = delete;
  Tx(const Tx&) = delete;
  ~Tx();

  // Syncs the object directory when objects were written since its last
  // sync, then commits: an object that a committed row names is durable.
  void Commit();
  // Commits and hands the connection to the caller instead of the pool: a
  // later transaction on it can tell, by PRAGMA data_version, whether
  // another connection wrote in between.
  Conn CommitKeepingConnection() &&;
  void Rollback();

  sqlite::Database& SQL() { return *conn_; }
  sqlite::Statement& Cached(std::string_view sql) { return conn_.Cached(sql); }

  // Raw SQL on this transaction's connection. Without arguments, Exec may
  // run several statements.
  template <typename... Args>
  ExecResult Exec(std::string_view sql, const Args&... args);
  template <typename... Args>
  Rows Query(std::string_view sql, const Args&... args);
  // The rows positioned on their first row, or nullopt when there is none.
  template <typename... Args>
  std::optional<Rows> QueryRow(std::string_view sql, const Args&... args);

 private:
  friend class DB;
  Tx(Conn conn, std::stop_token cancel);
  void Finish(const char* sql);
  Conn conn_;
  std::unique_ptr<std::stop_token> cancel_;  // stable address for the progress handler
  bool done_ = false;
  bool journaled_ = false;  // BeginFillTx left the log: taken up again at the end
};

class DB {
 public:
  // Opens (creating when missing) the database file, sets up the connection
  // and brings the schema up to date. The object directory is not created
  // here. Errors: "ping db: ..." (missing directory, unreadable file),
  // "enabling WAL mode: ...".
  static DB Open(const std::string& db_path, const std::string& objects_dir);

  DB(DB&&) noexcept;
  DB& operator=(DB&&) noexcept;
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  ~DB();

  // Closes the idle connections; connections still leased close when given
  // back. Further leases fail.
  void Close();

  const std::string& Path() const;
  const std::string& ObjectsDir() const;

  // A connection of the pool, for statements outside a transaction.
  Conn Lease();

  // BEGIN IMMEDIATE (or a deferred BEGIN for read-only options).
  Tx BeginTx(const TxOptions& options = {});
  // The same on a connection already leased from this DB.
  Tx BeginTxOn(Conn conn, const TxOptions& options = {});
  // A write transaction that fills a database still small with a great
  // many rows: while this process holds the database's only connection it
  // is written through a rollback journal, so that its pages reach the
  // file once instead of first the log and then the file, and the log is
  // taken up again as it ends. Otherwise as BeginTxOn.
  Tx BeginFillTx(Conn conn);
  Tx BeginTxCtx(std::stop_token cancel, TxOptions options) {
    options.Cancel = std::move(cancel);
    return BeginTx(options);
  }

  // Raw SQL on a pooled connection; errors are SQLite's own. Without
  // arguments, Exec may run several statements.
  template <typename... Args>
  ExecResult Exec(std::string_view sql, const Args&... args);
  template <typename... Args>
  Rows Query(std::string_view sql, const Args&... args);
  template <typename... Args>
  std::optional<Rows> QueryRow(std::string_view sql, const Args&... args);

  // Objects written since the last sync of the object directory; the next
  // Commit (or SyncObjectsDir) makes their directory entries durable.
  void NoteObjectWritten();
  void SyncObjectsDir();

  // Returns once no checkpoint of the log runs beside the connections.
  void WaitForCheckpoint();
  // Work that may go on after the call that started it returned, to be
  // done before this database closes: Close waits for it.
  void WaitAtClose(std::future<void> work);

 private:
  explicit DB(std::shared_ptr<detail::Shared> shared);
  std::shared_ptr<detail::Shared> shared_;
};

namespace detail {

template <typename... Args>
ExecResult ExecOn(sqlite::Database& db, std::string_view sql, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    db.Exec(sql);
  } else {
    db.Prepare(sql).BindAll(args...).Run();
  }
  return {db.Changes(), db.LastInsertRowID()};
}

}  // namespace detail

template <typename... Args>
ExecResult Tx::Exec(std::string_view sql, const Args&... args) {
  return detail::ExecOn(*conn_, sql, args...);
}

template <typename... Args>
Rows Tx::Query(std::string_view sql, const Args&... args) {
  auto stmt = conn_->Prepare(sql);
  stmt.BindAll(args...);
  return Rows(std::nullopt, std::move(stmt));
}

template <typename... Args>
std::optional<Rows> Tx::QueryRow(std::string_view sql, const Args&... args) {
  Rows rows = Query(sql, args...);
  if (!rows.Next()) return std::nullopt;
  return rows;
}

template <typename... Args>
ExecResult DB::Exec(std::string_view sql, const Args&... args) {
  Conn conn = Lease();
  return detail::ExecOn(*conn, sql, args...);
}

template <typename... Args>
Rows DB::Query(std::string_view sql, const Args&... args) {
  Conn conn = Lease();
  auto stmt = conn->Prepare(sql);
  stmt.BindAll(args...);
  return Rows(std::move(conn), std::move(stmt));
}

template <typename... Args>
std::optional<Rows> DB::QueryRow(std::string_view sql, const Args&... args) {
  Rows rows = Query(sql, args...);
  if (!rows.Next()) return std::nullopt;
  return rows;
}

}  // namespace zov::engine::graph
