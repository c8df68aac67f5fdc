// A small RAII layer over SQLite: databases, prepared statements with bound
// parameters, and write transactions that start with BEGIN IMMEDIATE.
//
//   auto db = Database::Open(path);
//   Transaction tx(db);
//   db.Prepare("INSERT INTO nodes(id, kind) VALUES (?, ?)").Bind(1, Blob{id}).Bind(2, kind).Run();
//   tx.Commit();
//
// Failures throw zov::Error carrying SQLite's message; busy and locked
// failures carry a retry delay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace zov::core::sqlite {

// A byte string bound or read as a BLOB rather than TEXT.
struct Blob {
  std::string_view data;
};

struct OpenOptions {
  bool read_only = false;
  bool create = true;         // create the file when missing (ignored when read-only)
  bool wal = true;            // journal_mode=WAL
  int busy_timeout_ms = 5000;
  bool foreign_keys = false;
};

class Statement;

class Database {
 public:
  static Database Open(const std::string& path, const OpenOptions& options = {});
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements without parameters.
  void Exec(std::string_view sql);
  Statement Prepare(std::string_view sql);

  int64_t LastInsertRowID() const;
  int64_t Changes() const;  // rows changed by the last statement
  bool InTransaction() const;
  const std::string& Path() const { return path_; }
  sqlite3* Handle() const { return db_; }

 private:
  Database(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_ = nullptr;
  std::string path_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, int value) { return Bind(index, static_cast<int64_t>(value)); }
  Statement& Bind(int index, double value);
  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
  Statement& Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
  Statement& Bind(int index, Blob blob);
  Statement& Bind(int index, std::nullptr_t);
  template <typename T>
  Statement& Bind(int index, const std::optional<T>& value) {
    return value ? Bind(index, *value) : Bind(index, nullptr);
  }
  // Binds each argument to parameters 1, 2, ...
  template <typename... Args>
  Statement& BindAll(const Args&... args) {
    int i = 0;
    (Bind(++i, args), ...);
    return *this;
  }

  // Advances to the next row; false when there are no more.
  bool Step();
  // Steps to completion, for statements that return no rows.
  void Run();
  // Makes the statement ready to run again; bindings are kept.
  void Reset();

  int ColumnCount() const;
  bool IsNull(int column) const;
  int64_t Int(int column) const;
  double Double(int column) const;
  std::string Text(int column) const;  // TEXT or BLOB bytes as they are
  std::string_view TextView(int column) const;  // valid until the next Step or Reset

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  void Check(int rc, const char* what) const;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE on construction (so a read-then-write sequence holds the
// write lock from its start); rolls back unless Commit was called.
class Transaction {
 public:
  explicit Transaction(Database& db);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void Commit();

 private:
  Database& db_;
  bool done_ = false;
};

// s with %, _ and the escape character escaped for LIKE ... ESCAPE '\'.
std::string EscapeLike(std::string_view s);

}  // namespace zov::core::sqlite
