/*
 * Keeps named pointers to graph nodes in a refs table, a history of every pointer move in ref_log,
 * and per-kind numbered lists of created ids in logs, all through one graph::DB. Each manager's
 * constructor runs its CREATE statements and ignores their failures. A ref write reads the old
 * target, upserts the ref and appends a ref_log row inside a single transaction. Reads try the
 * query with the meta column first and repeat it without that column when the first attempt
 * throws. AutoRefManager owns one RefManager and one LogManager on the same DB and always moves
 * the ref before appending to a log.
 */
#include "engine/ref/ref.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/cas/cas.h"

namespace zov::engine::ref {

using core::sqlite::Blob;

namespace {

// Each statement is tried on its own, so one failure does not skip the statements after it, and
// the constructor never throws for schema setup.
void RunIgnoring(graph::DB& db, std::initializer_list<const char*> statements) {
  for (const char* sql : statements) {
    try {
      db.Exec(sql);
    } catch (const std::exception&) {
      // a later statement on the table reports the problem
    }
  }
}

// The result is all or nothing. NULL, empty text, a parse error, a non-object, or any non-string
// value all give an empty map, so {"a":"1","b":2} gives {} rather than {"a":"1"}.
std::map<std::string, std::string> ParseMeta(const graph::Rows& rows, int column) {
  std::map<std::string, std::string> meta;
  if (rows.IsNull(column)) return meta;
  std::string text = rows.Text(column);
  if (text.empty()) return meta;
  try {
    auto j = nlohmann::json::parse(text);
    if (!j.is_object()) return {};
    for (const auto& [k, v] : j.items()) {
      if (!v.is_string()) return {};
      meta[k] = v.get<std::string>();
    }
  } catch (const std::exception&) {
    return {};
  }
  return meta;
}

// Column positions follow kColumns, and meta is read from index 5 only when the query selected it.
Ref ReadRef(const graph::Rows& rows, bool with_meta) {
  Ref r;
  r.Name = rows.Text(0);
  r.TargetID = rows.Text(1);
  r.TargetKind = rows.Text(2);
  r.CreatedAt = rows.Int(3);
  r.UpdatedAt = rows.Int(4);
  if (with_meta) r.Meta = ParseMeta(rows, 5);
  return r;
}

constexpr const char* kColumns = "name, target_id, target_kind, created_at, updated_at";

}  // namespace

RefManager::RefManager(graph::DB& db) : db_(db) {
  RunIgnoring(db_, {"CREATE TABLE IF NOT EXISTS refs (name TEXT PRIMARY KEY, target_id BLOB NOT NULL, "
                    "target_kind TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)",
                    "CREATE INDEX IF NOT EXISTS refs_kind ON refs(target_kind)",
                    "CREATE TABLE IF NOT EXISTS ref_log (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
                    "old_target BLOB, new_target BLOB NOT NULL, actor TEXT, moved_at INTEGER NOT NULL)",
                    "CREATE INDEX IF NOT EXISTS ref_log_name ON ref_log(name)"});
}

void RefManager::SetWithMeta(std::string_view name, std::string_view target_id, std::string_view target_kind,
                             std::string_view actor, const std::map<std::string, std::string>& meta) {
  // A single timestamp fills both created_at and updated_at. On conflict the update leaves
  // created_at alone, so a new ref reads CreatedAt == UpdatedAt.
  const int64_t now = core::cas::NowMs();
  std::optional<std::string> meta_text;
  // An empty map leaves meta_text unset, which is written as NULL.
  if (!meta.empty()) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : meta) j[k] = v;
    meta_text = core::cas::CanonicalJSON(j);  // keys in byte order, no white space
  }
  graph::Tx tx = db_.BeginTx();
  std::optional<std::string> old;
  try {
    // The old target is read inside the write transaction, so it is the value this upsert
    // replaces. A failed read or an empty stored id is logged as a NULL old_target.
    if (auto row = tx.QueryRow("SELECT target_id FROM refs WHERE name = ?", name); row && !row->IsNull(0)) {
      old = row->Text(0);
      if (old->empty()) old.reset();
    }
  } catch (const std::exception&) {
  }
  tx.Exec(
      "INSERT INTO refs (name, target_id, target_kind, created_at, updated_at, meta) VALUES (?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(name) DO UPDATE SET target_id = excluded.target_id, target_kind = excluded.target_kind, "
      "updated_at = excluded.updated_at, meta = excluded.meta",
      name, Blob{target_id}, target_kind, now, now, meta_text);
  std::optional<Blob> old_blob;
  if (old) old_blob = Blob{*old};
  // A ref_log row is written even when the target does not change, so setting "A" twice logs
  // twice.
  tx.Exec("INSERT INTO ref_log (name, old_target, new_target, actor, moved_at) VALUES (?, ?, ?, ?, ?)", name, old_blob,
          Blob{target_id}, actor, now);
  // Commit is reached only if both writes succeeded. A throw from either write leaves the
  // transaction uncommitted.
  tx.Commit();
}

void RefManager::Set(std::string_view name, std::string_view target_id, std::string_view target_kind) {
  // Set passes no actor and an empty meta, so it also clears any meta the ref already had.
  SetWithMeta(name, target_id, target_kind, "", {});
}

std::optional<Ref> RefManager::Get(std::string_view name) {
  try {
    // Any failure of the query with meta leads to the query without it. An error unrelated to the
    // column recurs there and propagates.
    auto row = db_.QueryRow(fmt::format("SELECT {}, meta FROM refs WHERE name = ?", kColumns), name);
    if (!row) return std::nullopt;
    return ReadRef(*row, true);
  } catch (const std::exception&) {
    // As a rule a refs table without meta.
  }
  auto row = db_.QueryRow(fmt::format("SELECT {} FROM refs WHERE name = ?", kColumns), name);
  if (!row) return std::nullopt;
  return ReadRef(*row, false);
}

void RefManager::Delete(std::string_view name) {
  auto res = db_.Exec("DELETE FROM refs WHERE name = ?", name);
  // The delete touches only refs. A name with no row raises, and its ref_log history is kept.
  if (res.RowsAffected == 0) throw Error(fmt::format("ref not found: {}", name));
}

std::vector<Ref> RefManager::List(std::optional<std::string_view> kind) {
  auto list = [&](bool with_meta) {
    // For example, List("ChangeSet") with meta builds "SELECT <columns>, meta FROM refs WHERE
    // target_kind = ? ORDER BY name".
    std::string sql = fmt::format("SELECT {}{} FROM refs", kColumns, with_meta ? ", meta" : "");
    if (kind) sql += " WHERE target_kind = ?";
    sql += " ORDER BY name";
    std::optional<graph::Rows> rows;
    if (kind) {
      rows.emplace(db_.Query(sql, *kind));
    } else {
      rows.emplace(db_.Query(sql));
    }
    std::vector<Ref> refs;
    while (rows->Next()) refs.push_back(ReadRef(*rows, with_meta));
    return refs;
  };
  // The fallback is the same as in Get: a failed query with meta is repeated without that column.
  try {
    return list(true);
  } catch (const std::exception&) {
    return list(false);
  }
}

LogManager::LogManager(graph::DB& db) : db_(db) {
  RunIgnoring(db_, {"CREATE TABLE IF NOT EXISTS logs (kind TEXT NOT NULL, seq INTEGER NOT NULL, id BLOB NOT NULL, "
                    "created_at INTEGER NOT NULL, PRIMARY KEY (kind, seq))",
                    "CREATE INDEX IF NOT EXISTS logs_id ON logs(id)"});
}

void LogManager::Append(std::string_view kind, std::string_view id) {
  graph::Tx tx = db_.BeginTx();
  // A single statement computes the next number. An aggregate without GROUP BY always yields one
  // row, so a kind's first append gets COALESCE(NULL, 0) + 1 = 1, and a kind holding 1 and 2 gets
  // 3. A clash on (kind, seq) skips the row instead of raising.
  tx.Exec(
      "INSERT OR IGNORE INTO logs (kind, seq, id, created_at) "
      "SELECT ?, COALESCE(MAX(seq), 0) + 1, ?, ? FROM logs WHERE kind = ?",
      kind, Blob{id}, core::cas::NowMs(), kind);
  tx.Commit();
}

// Both members share the caller's DB, and constructing them runs both schema setups.
AutoRefManager::AutoRefManager(graph::DB& db) : ref_mgr_(db), log_mgr_(db) {}

void AutoRefManager::OnSnapshotCreatedWithMeta(std::string_view snapshot_id,
                                               const std::map<std::string, std::string>& meta) {
  // The ref moves first. If SetWithMeta throws, the log append is never reached.
  ref_mgr_.SetWithMeta("snap.latest", snapshot_id, "Snapshot", "", meta);
  log_mgr_.Append("Snapshot", snapshot_id);
}

void AutoRefManager::OnChangeSetCreated(std::string_view changeset_id) {
  ref_mgr_.Set("cs.latest", changeset_id, "ChangeSet");
  log_mgr_.Append("ChangeSet", changeset_id);
}

void AutoRefManager::OnWorkspaceHeadChanged(std::string_view workspace, std::string_view head_snapshot_id) {
  // A head move changes only the ref and adds no logs entry.
  ref_mgr_.Set(fmt::format("ws.{}.head", workspace), head_snapshot_id, "Snapshot");
}

void AutoRefManager::OnWorkspaceCreated(std::string_view workspace, std::string_view base_snapshot_id) {
  // Base is written before head, so the two moves add two ref_log rows.
  ref_mgr_.Set(fmt::format("ws.{}.base", workspace), base_snapshot_id, "Snapshot");
  ref_mgr_.Set(fmt::format("ws.{}.head", workspace), base_snapshot_id, "Snapshot");
}

}  // namespace zov::engine::ref
