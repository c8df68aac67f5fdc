/*
 * Persists contracts in SQLite. Each row keeps the full ToJSON text, plus status and updated_at
 * copied out as columns; updated_at drives List's order. Open validates the directory, opens
 * db.sqlite with a 5 s busy timeout, tries WAL mode and creates both tables if absent. Create
 * finds a free id by trying slug, slug-2, and so on inside one transaction. Save upserts, and List
 * decodes every row. After Close, each method that reaches the database throws "contract store is
 * closed".
 */
#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/quote.h"
#include "core/base/trim.h"
#include "core/cas/cas.h"
#include "core/sqlite/sqlite.h"
#include "engine/contract/contract.h"

namespace zov::engine::contract {

namespace sql = core::sqlite;

namespace {

// The bare slug is tried as n = 1, so at most 9998 candidates are tried in all, the last being
// slug-9998.
constexpr int kMaxSlugSuffix = 9998;

}  // namespace

struct Store::Impl {
  // Optional so that Close can drop the connection; DB() then turns later use into an Error.
  std::optional<sql::Database> db;

  sql::Database& DB() {
    if (!db) throw Error("contract store is closed");
    return *db;
  }
};

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

Store Store::Open(const std::string& zov_dir) {
  // Both checks run before any file access, so rejected input creates nothing. Only a leading '/'
  // counts as absolute.
  if (TrimASCIISpace(zov_dir).empty()) {
    throw Error("opening contract store: no zov directory given (would write db.sqlite into the current directory)");
  }
  if (zov_dir[0] != '/') {
    throw Error(fmt::format("opening contract store: zov directory {} is relative; pass a resolved path (zovpath.Resolve)",
                            Quote(zov_dir)));
  }
  auto impl = std::make_unique<Impl>();
  try {
    impl->db = sql::Database::Open(zov_dir + "/db.sqlite", {.wal = false, .busy_timeout_ms = 5000});
  } catch (const std::exception& e) {
    throw Error("opening contract store", e);
  }
  sql::Database& db = *impl->db;
  try {
    db.Exec("PRAGMA journal_mode=WAL");
  } catch (const std::exception&) {
    // Another journal mode still works, only with more lock waits.
  }
  // IF NOT EXISTS makes repeated opens, from this or other processes, harmless.
  db.Exec(
      "CREATE TABLE IF NOT EXISTS contracts ("
      " id TEXT PRIMARY KEY, json TEXT NOT NULL, status TEXT NOT NULL, updated_at INTEGER NOT NULL)");
  db.Exec(
      "CREATE TABLE IF NOT EXISTS verify_state ("
      " key TEXT PRIMARY KEY, json TEXT NOT NULL, updated_at INTEGER NOT NULL)");
  return Store(std::move(impl));
}

void Store::Close() {
  if (impl_) impl_->db.reset();
}

Contract Store::Create(std::string_view statement, std::string_view source) {
  const std::string slug = Slugify(statement);
  // One timestamp serves CreatedAt, UpdatedAt and the intent event's ts.
  const int64_t now = core::cas::NowMs();
  Contract c;
  c.Statement = std::string(TrimASCIISpace(statement));
  c.Status = std::string(kVerdictDrifting);
  c.Source = std::string(source);
  c.Provenance.push_back({"i1", c.Statement, "intent", true, now});
  c.CreatedAt = now;
  c.UpdatedAt = now;

  sql::Database& db = impl_->DB();
  try {
    // The probing loop runs in one transaction that is committed only once a row has actually been
    // inserted.
    sql::Transaction tx(db);
    // A plain insert per candidate: an id taken by anyone, even a process
    // that inserted a moment ago, moves on to the next suffix.
    auto insert = db.Prepare(
        "INSERT INTO contracts(id, json, status, updated_at) VALUES (?, ?, ?, ?) ON CONFLICT(id) DO NOTHING");
    for (int n = 1; n <= kMaxSlugSuffix; ++n) {
      if (n == 1) {
        c.ID = slug;
      } else {
        c.ID = fmt::format("{}-{}", slug, n);
      }
      insert.Reset();
      // The JSON is rebuilt for each candidate because it embeds c.ID.
      insert.BindAll(c.ID, ToJSON(c), c.Status, c.UpdatedAt).Run();
      // One changed row means this id was free. Zero means ON CONFLICT skipped it, so the next
      // suffix is tried.
      if (db.Changes() == 1) {
        tx.Commit();
        return c;
      }
    }
  } catch (const std::exception& e) {
    throw Error("saving contract", e);
  }
  // Reached only when every candidate up to slug-9998 is already taken.
  throw Error(fmt::format("could not allocate a unique slug for {}", Quote(statement)));
}

void Store::Save(Contract& c) {
  // Set before serialising, so the JSON and the updated_at column carry the same value.
  c.UpdatedAt = core::cas::NowMs();
  std::string json;
  try {
    json = ToJSON(c);
  } catch (const std::exception& e) {
    throw Error("marshaling contract", e);
  }
  try {
    impl_->DB()
        .Prepare(
            "INSERT INTO contracts(id, json, status, updated_at) VALUES (?, ?, ?, ?)"
            " ON CONFLICT(id) DO UPDATE SET json = excluded.json, status = excluded.status,"
            " updated_at = excluded.updated_at")
        .BindAll(c.ID, json, c.Status, c.UpdatedAt)
        .Run();
  } catch (const std::exception& e) {
    throw Error("saving contract", e);
  }
}

std::vector<Contract> Store::List() {
  std::vector<Contract> out;
  std::optional<sql::Statement> rows;
  try {
    // Rows saved in the same millisecond fall back to rowid, putting the later-inserted row first.
    rows.emplace(impl_->DB().Prepare("SELECT json FROM contracts ORDER BY updated_at DESC, rowid DESC"));
  } catch (const std::exception& e) {
    throw Error("listing contracts", e);
  }
  for (;;) {
    try {
      if (!rows->Step()) break;
    } catch (const std::exception& e) {
      throw Error("listing contracts", e);
    }
    try {
      out.push_back(FromJSON(rows->TextView(0)));
    } catch (const std::exception& e) {
      // The first undecodable row aborts the whole listing.
      throw Error("decoding contract", e);
    }
  }
  return out;
}

}  // namespace zov::engine::contract
