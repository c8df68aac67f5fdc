/*
 * Runs each graph lookup as a single SQL statement over the nodes and edges tables and copies the
 * rows into plain structs. Payload fields are read behind json_type guards, so a field that is
 * absent or of the wrong JSON type becomes an empty string, zero or a NULL column instead of an
 * error. QueryOr wraps every query failure with a context string. The two call-site branches share
 * one column list, so both yield the same two columns in the same order.
 */
#include "engine/graph/lookups.h"

#include "core/base/error.h"

namespace zov::engine::graph {

using core::sqlite::Blob;

namespace {

// Forwards the arguments to db.Query and rethrows any std::exception wrapped with the context,
// giving callers messages such as "querying call sites: ...".
template <typename... Args>
Rows QueryOr(DB& db, std::string_view context, std::string_view sql, const Args&... args) {
  try {
    return db.Query(sql, args...);
  } catch (const std::exception& e) {
    throw Error(context, e);
  }
}

// Column 0 is callerFile when it is JSON text, else ''. Column 1 is line as an integer; a real is
// truncated toward zero by CAST (7.9 gives 7), and any other type, including the text "3", gives
// 0.
constexpr std::string_view kCallSiteColumns =
    "CASE WHEN json_type(c.payload, '$.callerFile') = 'text' THEN json_extract(c.payload, '$.callerFile') "
    "ELSE '' END, "
    "CASE json_type(c.payload, '$.line') WHEN 'integer' THEN json_extract(c.payload, '$.line') "
    "WHEN 'real' THEN CAST(json_extract(c.payload, '$.line') AS INTEGER) ELSE 0 END";

}  // namespace

std::vector<CallSiteRef> GetCallSitesOfCallee(DB& db, std::string_view callee,
                                              std::optional<std::string_view> into_path) {
  // The kinds are spelled as literals so that the partial indexes on File
  // paths and call-site names apply (SQLite matches them at prepare time).
  std::optional<Rows> rows;
  // With a path, the walk starts at every File node of that path (one per digest, so several may
  // match), follows the edges whose dst is such a file, and reaches the call-site node through
  // e.at.
  if (into_path) {
    rows.emplace(QueryOr(db, "querying call sites",
                         std::string("SELECT ") + std::string(kCallSiteColumns) +
                             " FROM nodes f CROSS JOIN edges e ON e.dst = f.id CROSS JOIN nodes c ON c.id = e.at "
                             "WHERE f.kind = 'File' AND json_extract(f.payload, '$.path') = ? AND e.type = 'CALLS' "
                             "AND c.kind = 'Symbol' AND json_extract(c.payload, '$.calleeName') = ? ORDER BY e.rowid",
                         *into_path, callee));
  } else {
    // The walk starts from the few call sites that carry the name and
    // reaches their edges by context; the unary plus keeps the planner from
    // taking the type index instead, which spans every CALLS edge.
    rows.emplace(QueryOr(db, "querying call sites",
                         std::string("SELECT ") + std::string(kCallSiteColumns) +
                             " FROM nodes c CROSS JOIN edges e ON e.at = c.id "
                             "WHERE c.kind = 'Symbol' AND json_extract(c.payload, '$.calleeName') = ? "
                             "AND +e.type = 'CALLS' ORDER BY e.rowid",
                         callee));
  }
  // Both CASE expressions end in a non-null ELSE, so neither column is ever NULL and no IsNull
  // check is needed.
  std::vector<CallSiteRef> out;
  while (rows->Next()) out.push_back({rows->Text(0), rows->Int(1)});
  return out;
}

// The LEFT JOIN keeps edges whose source node does not exist; for those, and for sources whose
// path is not text, column 1 is NULL and Path stays empty. There is no ORDER BY, so the result
// order is not fixed.
std::vector<EdgeSource> GetEdgeSourcesToPath(DB& db, std::string_view path, std::string_view type) {
  Rows rows = QueryOr(db, "querying edges by path",
                      "SELECT e.src, CASE WHEN json_type(s.payload, '$.path') = 'text' "
                      "THEN json_extract(s.payload, '$.path') END "
                      "FROM nodes n CROSS JOIN edges e ON e.dst = n.id LEFT JOIN nodes s ON s.id = e.src "
                      "WHERE n.kind = 'File' AND json_extract(n.payload, '$.path') = ? AND e.type = ?",
                      path, type);
  std::vector<EdgeSource> out;
  while (rows.Next()) {
    EdgeSource e;
    e.Src = rows.Text(0);
    if (!rows.IsNull(1)) e.Path = rows.Text(1);
    out.push_back(std::move(e));
  }
  return out;
}

// A missing row counts as 0, although COUNT(*) returns one row even when no edge matches.
int64_t CountEdgesOfType(DB& db, std::string_view type) {
  try {
    auto row = db.QueryRow("SELECT COUNT(*) FROM edges WHERE type = ?", type);
    return row ? row->Int(0) : 0;
  } catch (const std::exception& e) {
    throw Error("counting edges", e);
  }
}

// fileCount becomes NULL when absent or not a number, which leaves FileCount empty. Only these
// columns are extracted in SQL, so the rest of the payload, such as a large files list, is never
// decoded in C++. Rows come newest first by created_at.
std::vector<SnapshotSummary> ListSnapshotSummaries(DB& db) {
  Rows rows = QueryOr(db, "querying nodes",
                      "SELECT id, CASE WHEN json_type(payload, '$.sourceType') = 'text' "
                      "THEN json_extract(payload, '$.sourceType') ELSE '' END, "
                      "CASE json_type(payload, '$.fileCount') WHEN 'integer' THEN json_extract(payload, '$.fileCount') "
                      "WHEN 'real' THEN CAST(json_extract(payload, '$.fileCount') AS INTEGER) END, created_at "
                      "FROM nodes WHERE kind = 'Snapshot' ORDER BY created_at DESC");
  std::vector<SnapshotSummary> out;
  while (rows.Next()) {
    SnapshotSummary s;
    s.ID = rows.Text(0);
    s.SourceType = rows.Text(1);
    if (!rows.IsNull(2)) s.FileCount = rows.Int(2);
    s.CreatedAt = rows.Int(3);
    out.push_back(std::move(s));
  }
  return out;
}

// The correlated subquery yields the text of the first Intent node reached by a HAS_INTENT edge
// from the change set, or NULL when there is none or its text is not JSON text.
std::vector<ChangeSetSummary> ListChangeSetSummaries(DB& db) {
  Rows rows = QueryOr(db, "querying nodes",
                      "SELECT cs.id, CASE WHEN json_type(cs.payload, '$.intent') = 'text' "
                      "THEN json_extract(cs.payload, '$.intent') ELSE '' END, "
                      "(SELECT json_extract(i.payload, '$.text') FROM edges e JOIN nodes i ON i.id = e.dst "
                      "WHERE e.src = cs.id AND e.type = 'HAS_INTENT' AND json_type(i.payload, '$.text') = 'text' "
                      "LIMIT 1), cs.created_at "
                      "FROM nodes cs WHERE cs.kind = 'ChangeSet' ORDER BY cs.created_at DESC");
  std::vector<ChangeSetSummary> out;
  while (rows.Next()) {
    ChangeSetSummary s;
    s.ID = rows.Text(0);
    s.Intent = rows.Text(1);
    // An empty intent and a missing one are treated alike: both fall back to the linked Intent
    // text, and the field stays empty when that column is NULL.
    if (s.Intent.empty() && !rows.IsNull(2)) s.Intent = rows.Text(2);
    s.CreatedAt = rows.Int(3);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace zov::engine::graph
