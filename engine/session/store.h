// The SQL handle that the session store works through, and the busy retry
// that every write of the store goes through.
//
// Store is small on purpose (Exec, Query, QueryRow) so that another program
// can run the same operations over its own handle on sessions.sqlite. DB is
// the store's own implementation over one SQLite connection.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/sqlite/sqlite.h"

namespace zov::engine::session {

// A value bound to a statement's positional parameter or read from a column.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;
using Row = std::vector<Value>;

// Column helpers: NULL reads as 0 or empty text; a number read as text is
// written in decimal.
int64_t IntAt(const Row& row, size_t column);
std::string TextAt(const Row& row, size_t column);
bool IsNullAt(const Row& row, size_t column);

// Thrown by a store whose database was busy (SQLite's SQLITE_BUSY result
// code); writes are tried again on it.
class BusyError : public zov::Error {
 public:
  using Error::Error;
};

// A cursor over the rows of a query.
class Rows {
 public:
  virtual ~Rows() = default;
  // The next row, or nullopt after the last. Throws on a stepping failure.
  virtual std::optional<Row> Next() = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  // Runs a statement with positional arguments; the number of rows changed.
  virtual int64_t Exec(std::string_view sql, const std::vector<Value>& args) = 0;
  virtual std::unique_ptr<Rows> Query(std::string_view sql, const std::vector<Value>& args) = 0;
  // The first row of a query, or nullopt when it gives none.
  virtual std::optional<Row> QueryRow(std::string_view sql, const std::vector<Value>& args);
  // The store's file, when it can tell; write errors name it.
  virtual std::string Path() const { return {}; }
};

// One SQLite connection on sessions.sqlite. Statements from several threads
// wait for the connection in turn; a Rows cursor holds it until destroyed.
class DB final : public Store {
 public:
  DB(core::sqlite::Database database, std::string path);
  ~DB() override;

  int64_t Exec(std::string_view sql, const std::vector<Value>& args) override;
  std::unique_ptr<Rows> Query(std::string_view sql, const std::vector<Value>& args) override;
  std::string Path() const override { return path_; }

  const std::string& DBPath() const { return path_; }
  // Closes the connection; later statements fail. Closing twice is harmless.
  void Close();

 private:
  std::recursive_mutex mu_;
  std::optional<core::sqlite::Database> db_;
  std::string path_;
};

// Pauses after the 1st to 5th busy failure; a write is tried at most six times.
inline constexpr std::array<std::chrono::milliseconds, 5> kBusyRetryPauses = {
    std::chrono::milliseconds(100), std::chrono::milliseconds(250), std::chrono::milliseconds(600),
    std::chrono::milliseconds(1400), std::chrono::milliseconds(3000)};

// Runs attempt, and again after each pause while it throws BusyError. Any
// other failure, or a busy failure after the last pause, throws
// "<label>[ into <path>]: <cause>", the path being store's when it has one.
int64_t WithBusyRetry(const Store& store, std::string_view label, const std::function<int64_t()>& attempt,
                      std::span<const std::chrono::milliseconds> pauses = kBusyRetryPauses);

// WithBusyRetry of one statement.
int64_t ExecWithBusyRetry(Store& store, std::string_view label, std::string_view sql, const std::vector<Value>& args);

}  // namespace zov::engine::session
