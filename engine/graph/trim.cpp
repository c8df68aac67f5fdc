/*
 * TrimToSnapshots deletes, in one transaction, every snapshot not asked for and what only those
 * snapshots reached, then removes orphaned objects and compacts the database after the commit. It
 * works through temp tables: keep_snap holds the requested snapshots, keep_file their HAS_FILE
 * files, keep_sym the symbols DEFINES_IN those files, keep_cs the change sets a Workspace holds,
 * and drop_node is computed from them. Everything downstream reads drop_node: the digest query,
 * the counts and each deletion. The counts and the digest list have to be read before the
 * deletions run. Object removal and compaction use db directly once the transaction is released.
 */
#include "engine/graph/trim.h"

#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/base/error.h"
#include "engine/graph/maintenance.h"

namespace zov::engine::graph {

namespace {

using core::sqlite::Blob;

// DISTINCT lists a digest once even when several dropped files share it. The NOT IN subquery
// spares a digest that a surviving File still names: a dropped twin.go with the same bytes as a
// kept kept.go gives no row.
constexpr std::string_view kDoomedDigests = R"sql(
SELECT DISTINCT json_extract(payload, '$.digest') FROM nodes
WHERE kind = 'File' AND id IN (SELECT id FROM drop_node)
  AND json_extract(payload, '$.digest') IS NOT NULL
  AND json_extract(payload, '$.digest') NOT IN (
    SELECT json_extract(payload, '$.digest') FROM nodes
    WHERE kind = 'File' AND id NOT IN (SELECT id FROM drop_node)
      AND json_extract(payload, '$.digest') IS NOT NULL))sql";

// Each statement selects through drop_node, not through nodes, so none depends on another's
// result; nodes go last. A ref_log row goes when either side names a dropped node; a row with a
// NULL old_target and a kept new_target stays, because NULL IN (...) is not true.
constexpr std::string_view kDeletions[] = {
    "DELETE FROM edges WHERE src IN (SELECT id FROM drop_node)",
    "DELETE FROM edges WHERE dst IN (SELECT id FROM drop_node)",
    "DELETE FROM logs WHERE id IN (SELECT id FROM drop_node)",
    "DELETE FROM refs WHERE target_id IN (SELECT id FROM drop_node)",
    "DELETE FROM ref_log WHERE old_target IN (SELECT id FROM drop_node) OR new_target IN (SELECT id FROM drop_node)",
    "DELETE FROM nodes WHERE id IN (SELECT id FROM drop_node)",
};

// The digests of the dropped File nodes that no remaining File node names.
std::vector<std::string> DoomedDigests(Tx& tx) {
  std::vector<std::string> out;
  auto rows = tx.Query(kDoomedDigests);
  while (rows.Next()) {
    std::string d = rows.Text(0);
    // Only digests that detail::IsObjectName accepts are passed on to object removal.
    if (detail::IsObjectName(d)) out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

TrimStats TrimToSnapshots(DB& db, const std::vector<std::string>& snapshot_ids) {
  // This refusal comes before any read or write, so the database is untouched.
  if (snapshot_ids.empty()) throw Error("trim: no snapshots to keep — refusing to empty the graph");
  TrimStats stats;
  // Measured before the transaction opens, for comparison with AfterBytes after compaction.
  stats.BeforeBytes = detail::DatabaseBytes(db);

  // Held in an optional so the transaction can be created inside the try and released with reset()
  // after the commit.
  std::optional<Tx> tx;
  try {
    tx.emplace(db.BeginTx());
  } catch (const std::exception& e) {
    throw Error("trim: starting transaction", e);
  }
  // Runs one statement and returns its affected-row count; any failure becomes "trim: <what>:
  // ...".
  auto step = [&](const char* what, std::string_view sql) {
    try {
      return tx->Exec(sql).RowsAffected;
    } catch (const std::exception& e) {
      throw Error(fmt::format("trim: {}", what), e);
    }
  };
  // Returns the first column of the first row, or 0 when the query yields no row.
  auto count = [&](const char* what, std::string_view sql) -> int64_t {
    try {
      auto row = tx->QueryRow(sql);
      return row ? row->Int(0) : 0;
    } catch (const std::exception& e) {
      throw Error(fmt::format("trim: {}", what), e);
    }
  };

  step("keep_snap", "CREATE TEMP TABLE keep_snap (id BLOB PRIMARY KEY)");
  // The set removes duplicates, so {s1, s1} counts as one id; otherwise the size check below would
  // not match keep_snap, whose primary key collapses them.
  std::set<std::string> given(snapshot_ids.begin(), snapshot_ids.end());
  try {
    for (const auto& id : given) tx->Exec("INSERT OR IGNORE INTO keep_snap (id) VALUES (?)", Blob{id});
  } catch (const std::exception& e) {
    throw Error("trim: recording kept snapshot", e);
  }
  // The join counts only ids that are Snapshot nodes. For {s1, s2, 32 'x' bytes}, given has 3 and
  // known is 2, so the error reads "1 of 3"; a File id counts 0.
  int64_t known = count("verifying kept snapshots",
                        "SELECT COUNT(*) FROM keep_snap k JOIN nodes n ON n.id = k.id AND n.kind = 'Snapshot'");
  if (known != static_cast<int64_t>(given.size())) {
    throw Error(fmt::format("trim: {} of {} snapshots to keep are not in this graph — refusing",
                            static_cast<int64_t>(given.size()) - known, given.size()));
  }

  step("keep_file", "CREATE TEMP TABLE keep_file (id BLOB PRIMARY KEY)");
  // A file is kept when any kept snapshot has a HAS_FILE edge to it, so a file shared with a
  // dropped snapshot stays.
  step("selecting files",
       "INSERT OR IGNORE INTO keep_file SELECT dst FROM edges "
       "WHERE type = 'HAS_FILE' AND src IN (SELECT id FROM keep_snap)");
  step("keep_sym", "CREATE TEMP TABLE keep_sym (id BLOB PRIMARY KEY)");
  // A symbol is kept only through a DEFINES_IN edge into a kept file.
  step("selecting symbols",
       "INSERT OR IGNORE INTO keep_sym SELECT src FROM edges "
       "WHERE type = 'DEFINES_IN' AND dst IN (SELECT id FROM keep_file)");
  step("keep_cs", "CREATE TEMP TABLE keep_cs (id BLOB PRIMARY KEY)");
  // Change sets are kept by Workspace ownership alone, whatever snapshots remain.
  step("selecting changesets",
       "INSERT OR IGNORE INTO keep_cs SELECT e.dst FROM edges e "
       "JOIN nodes w ON w.id = e.src AND w.kind = 'Workspace' WHERE e.type = 'HAS_CHANGESET'");
  try {
    // Only a statistic: a failure here is swallowed and ChangeSetsKept stays 0.
    stats.ChangeSetsKept = count("counting changesets", "SELECT COUNT(*) FROM keep_cs");
  } catch (const std::exception&) {
  }

  step("drop_node", "CREATE TEMP TABLE drop_node (id BLOB PRIMARY KEY)");
  // Only these six kinds can enter drop_node, so other kinds survive. A ChangeType stays only if a
  // kept change set has a HAS edge to it, and every AuthorshipLog goes even when a kept snapshot
  // links to it.
  step("computing the doomed set", R"sql(
INSERT OR IGNORE INTO drop_node
SELECT id FROM nodes WHERE kind = 'Snapshot' AND id NOT IN (SELECT id FROM keep_snap)
UNION SELECT id FROM nodes WHERE kind = 'File' AND id NOT IN (SELECT id FROM keep_file)
UNION SELECT id FROM nodes WHERE kind = 'Symbol' AND id NOT IN (SELECT id FROM keep_sym)
UNION SELECT id FROM nodes WHERE kind = 'ChangeSet' AND id NOT IN (SELECT id FROM keep_cs)
UNION SELECT id FROM nodes WHERE kind = 'ChangeType' AND id NOT IN (
  SELECT dst FROM edges WHERE type = 'HAS' AND src IN (SELECT id FROM keep_cs))
UNION SELECT id FROM nodes WHERE kind = 'AuthorshipLog')sql");
  // A node named in an edge's at column stays if both ends of that edge survive, as with a
  // call-site Symbol anchoring CALLS between two kept files. Snapshots are never rescued, so
  // keep_snap stays exact.
  step("rescuing edge anchors", R"sql(
DELETE FROM drop_node
WHERE id IN (SELECT e.at FROM edges e
             WHERE e.at IS NOT NULL
               AND e.src NOT IN (SELECT id FROM drop_node)
               AND e.dst NOT IN (SELECT id FROM drop_node))
  AND id NOT IN (SELECT id FROM nodes WHERE kind = 'Snapshot'))sql");

  std::vector<std::string> doomed;
  try {
    // Must run before the deletions, since the query reads the payloads of the File nodes about to
    // be removed.
    doomed = DoomedDigests(*tx);
  } catch (const std::exception& e) {
    throw Error("trim: selecting objects", e);
  }

  try {
    // SUM of a comparison counts matching rows; COALESCE turns the NULL of an empty drop set into
    // 0. The fourth column counts every dropped id, whatever its kind.
    auto row = tx->QueryRow(
        "SELECT COALESCE(SUM(kind = 'Snapshot'), 0), COALESCE(SUM(kind = 'File'), 0), "
        "COALESCE(SUM(kind = 'Symbol'), 0), (SELECT COUNT(*) FROM drop_node) "
        "FROM nodes WHERE id IN (SELECT id FROM drop_node)");
    if (row) {
      stats.SnapshotsDeleted = row->Int(0);
      stats.FilesDeleted = row->Int(1);
      stats.SymbolsDeleted = row->Int(2);
      stats.NodesDeleted = row->Int(3);
    }
  } catch (const std::exception& e) {
    throw Error("trim: counting", e);
  }
  // Counted once as src OR dst, before the deletion splits it into two statements that could not
  // report a combined count.
  stats.EdgesDeleted = count("counting edges",
                             "SELECT COUNT(*) FROM edges WHERE src IN (SELECT id FROM drop_node) "
                             "OR dst IN (SELECT id FROM drop_node)");

  for (std::string_view sql : kDeletions) {
    try {
      tx->Exec(sql);
    } catch (const std::exception& e) {
      // A missing table is skipped, so a database without logs, for example, still trims.
      if (detail::IsMissingTable(e)) continue;
      throw Error(fmt::format("trim: {}", sql.substr(0, 40)), e);
    }
  }
  try {
    // Removes cached text for paths that no remaining File node names. Any failure here is ignored
    // and the trim goes on.
    tx->Exec(
        "DELETE FROM file_text WHERE path NOT IN ("
        "SELECT json_extract(payload, '$.path') FROM nodes "
        "WHERE kind = 'File' AND json_extract(payload, '$.path') IS NOT NULL)");
  } catch (const std::exception&) {
  }
  // The working tables must not outlive the trim on a pooled connection.
  step("dropping working tables",
       "DROP TABLE temp.keep_snap; DROP TABLE temp.keep_file; DROP TABLE temp.keep_sym; "
       "DROP TABLE temp.keep_cs; DROP TABLE temp.drop_node;");
  try {
    tx->Commit();
  } catch (const std::exception& e) {
    throw Error("trim: committing", e);
  }
  // Releases the transaction so the object removal and compaction below run on db outside it.
  tx.reset();

  try {
    // Runs only after the commit, so a failure from here on leaves the graph trimmed; doomed was
    // captured while the dropped payloads still existed.
    auto removed = detail::RemoveUnnamedObjects(db, doomed);
    stats.ObjectsDeleted = removed.Count;
    stats.BytesReclaimed = removed.Bytes;
  } catch (const std::exception& e) {
    throw Error("trim: removing objects", e);
  }
  try {
    detail::Compact(db);
  } catch (const std::exception& e) {
    throw Error("trim", e);
  }
  // Measured after compaction.
  stats.AfterBytes = detail::DatabaseBytes(db);
  return stats;
}

}  // namespace zov::engine::graph
