/*
 * Implements the read queries over the nodes, edges and refs tables and turns SQLite rows into
 * Node, Edge and SymbolDef values. Most edge readers share one path. QueryOr runs the SQL and adds
 * context to failures. ReadEdges then fills each Edge from a string of column letters and copies
 * the other fields from a template that Fixed builds from the call's arguments. GetNodesByKind and
 * BatchGetImportersOf instead lease a connection and step a prepared statement themselves.
 * Identifiers are wrapped in Blob when bound, unlike types, kinds and paths.
 */
#include "engine/graph/reads.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/cas/cas.h"
#include "engine/graph/detail.h"
#include "engine/graph/nodes.h"
#include "engine/graph/payload.h"
#include "engine/graph/snapshot_meta.h"

namespace zov::engine::graph {

using core::sqlite::Blob;

namespace {

// Paths bound per statement in BatchGetImportersOf, well below SQLite's
// limit on host parameters.
constexpr size_t kImporterChunk = 10000;

// Runs the query, wrapping a failure to prepare or bind it with context.
template <typename... Args>
Rows QueryOr(DB& db, std::string_view context, std::string_view sql, const Args&... args) {
  try {
    // Only preparing and binding happen inside this try; the returned Rows are stepped by the
    // caller, so errors met while stepping escape without this context.
    return db.Query(sql, args...);
  } catch (const std::exception& e) {
    throw Error(context, e);
  }
}

// A NULL column becomes an empty string instead of being read with Text, so an edge with no
// context gives At == "".
std::string BlobOrEmpty(const Rows& rows, int column) { return rows.IsNull(column) ? std::string() : rows.Text(column); }

// Reads edges whose selected columns are, in order, the fields named by
// cols (s = Src, t = Type, d = Dst, a = At, c = CreatedAt); the rest come
// from fixed.
std::vector<Edge> ReadEdges(Rows rows, std::string_view cols, const Edge& fixed) {
  std::vector<Edge> edges;
  while (rows.Next()) {
    // Each row starts as a copy of fixed, so fields pinned by the WHERE clause (Src and Type in
    // GetEdges) come from the arguments, not from columns.
    Edge e = fixed;
    for (size_t i = 0; i < cols.size(); ++i) {
      // The column index is the letter's position, so cols must follow the SELECT order: "dac"
      // against "SELECT DISTINCT dst, at, created_at" reads dst from 0, at from 1 and created_at
      // from 2.
      int c = static_cast<int>(i);
      // An unknown letter matches no case, so that column is silently not read.
      switch (cols[i]) {
        case 's': e.Src = BlobOrEmpty(rows, c); break;
        case 't': e.Type = rows.Text(c); break;
        case 'd': e.Dst = BlobOrEmpty(rows, c); break;
        case 'a': e.At = BlobOrEmpty(rows, c); break;
        case 'c': e.CreatedAt = rows.Int(c); break;
      }
    }
    edges.push_back(std::move(e));
  }
  return edges;
}

// CreatedAt keeps its default here; every caller in this file selects created_at and lists 'c',
// which overwrites it.
Edge Fixed(std::string_view src, std::string_view type, std::string_view dst, std::string_view at) {
  Edge e;
  e.Src = std::string(src);
  e.Type = std::string(type);
  e.Dst = std::string(dst);
  e.At = std::string(at);
  return e;
}

// A missing ref, a NULL or empty target and any exception all give nullopt, so CurrentSnapshotID
// cannot tell a failed lookup from a missing ref.
std::optional<std::string> RefTarget(DB& db, std::string_view name) {
  try {
    auto row = db.QueryRow("SELECT target_id FROM refs WHERE name = ?", name);
    if (!row || row->IsNull(0)) return std::nullopt;
    std::string id = row->Text(0);
    if (id.empty()) return std::nullopt;
    return id;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<Node> GetNodesByKind(DB& db, std::string_view kind) {
  Conn conn = db.Lease();
  std::vector<Node> nodes;
  std::optional<core::sqlite::Statement> st;
  // Only prepare and bind are wrapped with "querying nodes"; errors while stepping propagate as
  // SQLite reports them.
  try {
    st.emplace(conn->Prepare("SELECT id, payload, created_at FROM nodes WHERE kind = ? ORDER BY created_at DESC"));
    st->Bind(1, kind);
  } catch (const std::exception& e) {
    throw Error("querying nodes", e);
  }
  while (st->Step()) {
    Node node;
    node.ID = st->Text(0);
    node.Kind = std::string(kind);
    // Nothing catches here: if DecodePayload throws, the whole call fails, whereas
    // FindNodesByPayloadPath substitutes an empty object.
    node.Payload = DecodePayload(st->TextView(1));
    node.CreatedAt = st->Int(2);
    nodes.push_back(std::move(node));
  }
  // The statement is finished before the overlay, which works on the same leased connection.
  st.reset();
  // Only kinds for which HasSideMeta is true pay for the overlay, with one OverlayOn call per
  // node.
  if (HasSideMeta(kind)) {
    for (auto& node : nodes) detail::OverlayOn(*conn, node);
  }
  return nodes;
}

std::vector<Node> FindNodesByPayloadPath(DB& db, std::string_view kind, std::string_view path) {
  // File is spelled literally so that the partial index on File paths applies.
  std::optional<Rows> rows;
  if (kind == core::graph::KindFile) {
    // Plain db.Query, not QueryOr, so a failure here carries no added context.
    rows.emplace(db.Query(
        "SELECT id, kind, payload, created_at FROM nodes WHERE kind = 'File' AND json_extract(payload, '$.path') = ?",
        path));
  } else {
    rows.emplace(db.Query(
        "SELECT id, kind, payload, created_at FROM nodes WHERE kind = ? AND json_extract(payload, '$.path') = ?", kind,
        path));
  }
  std::vector<Node> nodes;
  while (rows->Next()) {
    Node node;
    node.ID = rows->Text(0);
    node.Kind = rows->Text(1);
    node.CreatedAt = rows->Int(3);
    try {
      // An undecodable payload keeps the row with an empty object instead of aborting the lookup.
      node.Payload = DecodePayload(rows->TextView(2));
    } catch (const std::exception&) {
      node.Payload = nlohmann::json::object();
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

std::optional<Node> GetWorkspaceByName(DB& db, std::string_view name) {
  // The name is matched in C++ over every Workspace row, not in SQL. The first match in SQLite's
  // unspecified row order wins, and the comparison is exact: "Feat" does not find "feat".
  Rows rows = QueryOr(db, "querying workspaces", "SELECT id, payload, created_at FROM nodes WHERE kind = 'Workspace'");
  while (rows.Next()) {
    nlohmann::json payload = DecodePayload(rows.TextView(1));
    // A payload that is not an object, or whose "name" is missing or not a string, is skipped
    // rather than treated as an error.
    if (!payload.is_object()) continue;
    auto it = payload.find("name");
    if (it == payload.end() || !it->is_string() || it->get_ref<const std::string&>() != name) continue;
    Node node;
    node.ID = rows.Text(0);
    node.Kind = std::string(core::graph::KindWorkspace);
    node.Payload = std::move(payload);
    node.CreatedAt = rows.Int(2);
    return node;
  }
  return std::nullopt;
}

std::optional<std::string> CurrentSnapshotID(DB& db) {
  // git.HEAD is consulted only when snap.latest gives nullopt, which includes a failed lookup of
  // snap.latest.
  if (auto id = RefTarget(db, "snap.latest")) return id;
  return RefTarget(db, "git.HEAD");
}

std::vector<Edge> GetEdges(DB& db, std::string_view src, std::string_view type) {
  // DISTINCT collapses rows that repeat the same (dst, at, created_at).
  return ReadEdges(QueryOr(db, "querying edges", "SELECT DISTINCT dst, at, created_at FROM edges WHERE src = ? AND type = ?",
                           Blob{src}, type),
                   "dac", Fixed(src, type, "", ""));
}

std::vector<Edge> GetAllEdgesFrom(DB& db, std::string_view src) {
  return ReadEdges(
      QueryOr(db, "querying edges", "SELECT DISTINCT type, dst, at, created_at FROM edges WHERE src = ?", Blob{src}),
      "tdac", Fixed(src, "", "", ""));
}

std::vector<Edge> GetEdgesTo(DB& db, std::string_view dst, std::string_view type) {
  return ReadEdges(QueryOr(db, "querying edges", "SELECT DISTINCT src, at, created_at FROM edges WHERE dst = ? AND type = ?",
                           Blob{dst}, type),
                   "sac", Fixed("", type, dst, ""));
}

std::vector<Edge> GetEdgesByDst(DB& db, std::string_view type, std::string_view dst) {
  // Unlike GetEdgesTo there is no DISTINCT, so duplicate rows come back as duplicate edges. Dst is
  // read from the column even though the WHERE clause fixes it.
  return ReadEdges(QueryOr(db, "querying edges by dst",
                           "SELECT src, dst, at, created_at FROM edges WHERE type = ? AND dst = ?", type, Blob{dst}),
                   "sdac", Fixed("", type, "", ""));
}

std::vector<Edge> GetEdgesOfType(DB& db, std::string_view type) {
  // No DISTINCT and no other filter, so this scans every edge of the type.
  return ReadEdges(QueryOr(db, "querying edges", "SELECT src, dst, at, created_at FROM edges WHERE type = ?", type),
                   "sdac", Fixed("", type, "", ""));
}

std::vector<Edge> GetAllEdgesByContext(DB& db, std::string_view at) {
  return ReadEdges(
      QueryOr(db, "querying edges", "SELECT DISTINCT src, type, dst, created_at FROM edges WHERE at = ?", Blob{at}),
      "stdc", Fixed("", "", "", at));
}

std::vector<Edge> GetEdgesByContext(DB& db, std::string_view at, std::string_view type) {
  // Type and At come from the arguments; only src, dst and created_at are read.
  return ReadEdges(QueryOr(db, "querying edges", "SELECT src, dst, created_at FROM edges WHERE at = ? AND type = ?",
                           Blob{at}, type),
                   "sdc", Fixed("", type, "", at));
}

std::vector<Edge> GetEdgesByContextAndDst(DB& db, std::string_view at, std::string_view type, std::string_view dst) {
  // Only src and created_at vary per row; the three other fields come from the arguments.
  return ReadEdges(QueryOr(db, "querying edges",
                           "SELECT src, created_at FROM edges WHERE at = ? AND type = ? AND dst = ?", Blob{at}, type,
                           Blob{dst}),
                   "sc", Fixed("", type, dst, at));
}

namespace {

bool HasEdgeByDstOn(sqlite::Statement& st, std::string_view type, std::string_view dst) {
  // The guard resets the cached statement on every exit, including when Step throws, so the next
  // caller gets it unbound and rewound.
  struct ResetAfter {
    sqlite::Statement& st;
    ~ResetAfter() { st.Reset(); }
  } reset{st};
  st.BindAll(type, Blob{dst});
  // The first Step decides the answer; LIMIT 1 keeps SQLite from looking past one match.
  return st.Step();
}

// One SQL text serves both overloads, so each connection's or transaction's cache holds a single
// prepared copy.
constexpr std::string_view kHasEdgeByDstSQL = "SELECT 1 FROM edges WHERE type = ? AND dst = ? LIMIT 1";

}  // namespace

bool HasEdgeByDst(DB& db, std::string_view type, std::string_view dst) {
  Conn conn = db.Lease();
  // conn outlives the Step, because the cached statement belongs to the leased connection.
  return HasEdgeByDstOn(conn.Cached(kHasEdgeByDstSQL), type, dst);
}

bool HasEdgeByDst(Tx& tx, std::string_view type, std::string_view dst) {
  // Uses the transaction's statement cache instead of leasing a pooled connection.
  return HasEdgeByDstOn(tx.Cached(kHasEdgeByDstSQL), type, dst);
}

int64_t MaxEdgeRowid(DB& db) {
  try {
    auto row = db.QueryRow("SELECT MAX(rowid) FROM edges");
    // MAX over an empty table returns one NULL row, which maps to 0; a fresh database therefore
    // gives 0, as the test checks.
    return row && !row->IsNull(0) ? row->Int(0) : 0;
  } catch (const std::exception& e) {
    throw Error("querying max edge rowid", e);
  }
}

EdgesAfterRowid GetEdgesAfterRowid(DB& db, int64_t rowid) {
  Rows rows = QueryOr(db, "querying edges",
                      "SELECT rowid, src, type, dst, at, created_at FROM edges WHERE rowid > ? ORDER BY rowid", rowid);
  EdgesAfterRowid out;
  while (rows.Next()) {
    // Rowids and Edges are pushed together, so index i of one matches index i of the other; the
    // last rowid can serve as the next mark.
    out.Rowids.push_back(rows.Int(0));
    Edge e;
    // All fields are read from columns, because nothing is fixed by the query.
    e.Src = BlobOrEmpty(rows, 1);
    e.Type = rows.Text(2);
    e.Dst = BlobOrEmpty(rows, 3);
    e.At = BlobOrEmpty(rows, 4);
    e.CreatedAt = rows.Int(5);
    out.Edges.push_back(std::move(e));
  }
  return out;
}

// The joins start from the File-path index (CROSS JOIN fixes the order):
// a path names few files, while a type spans much of the edges table.
std::vector<Edge> GetEdgesToByPath(DB& db, std::string_view path, std::string_view type) {
  // One path can match several File nodes, so edges into each of them are returned, with no
  // DISTINCT.
  return ReadEdges(QueryOr(db, "querying edges by path",
                           "SELECT e.src, e.dst, e.at, e.created_at FROM nodes n CROSS JOIN edges e ON e.dst = n.id "
                           "WHERE n.kind = 'File' AND json_extract(n.payload, '$.path') = ? AND e.type = ?",
                           path, type),
                   "sdac", Fixed("", type, "", ""));
}

std::vector<Edge> GetEdgesToByPathScoped(DB& db, std::string_view path, std::string_view type,
                                         std::string_view snapshot_id) {
  // An empty snapshot ID means no scoping, not a snapshot with no files.
  if (snapshot_id.empty()) return GetEdgesToByPath(db, path, type);
  // The EXISTS keeps an edge only when a HAS_FILE edge runs from snapshot_id to the edge's source.
  // With a.ts -IMPORTS-> b.ts and snap1 HAS_FILE a.ts, scoping b.ts to snap1 keeps that edge.
  return ReadEdges(QueryOr(db, "querying scoped edges by path",
                           "SELECT e.src, e.dst, e.at, e.created_at FROM nodes n CROSS JOIN edges e ON e.dst = n.id "
                           "WHERE n.kind = 'File' AND json_extract(n.payload, '$.path') = ? AND e.type = ? "
                           "AND EXISTS (SELECT 1 FROM edges h WHERE h.src = ? AND h.type = 'HAS_FILE' AND h.dst = e.src)",
                           path, type, Blob{snapshot_id}),
                   "sdac", Fixed("", type, "", ""));
}

std::set<std::string> BatchGetImportersOf(DB& db, const std::vector<std::string>& paths, std::string_view type) {
  std::set<std::string> out;
  // For example, 25001 paths run three queries, over [0,10000), [10000,20000) and [20000,25001).
  // An empty list never enters the loop.
  for (size_t start = 0; start < paths.size(); start += kImporterChunk) {
    size_t end = std::min(paths.size(), start + kImporterChunk);
    std::string placeholders;
    // Builds end - start markers joined by commas, e.g. "?,?,?" for three paths.
    for (size_t i = start; i < end; ++i) placeholders += i == start ? "?" : ",?";
    // st is declared after conn, so each iteration destroys the statement before it releases the
    // connection.
    Conn conn = db.Lease();
    std::optional<core::sqlite::Statement> st;
    try {
      st.emplace(conn->Prepare(fmt::format(
          "SELECT DISTINCT json_extract(src_n.payload, '$.path') FROM nodes dst_n "
          "CROSS JOIN edges e ON e.dst = dst_n.id CROSS JOIN nodes src_n ON e.src = src_n.id "
          "WHERE e.type = ? AND dst_n.kind = 'File' AND src_n.kind = 'File' "
          "AND json_extract(dst_n.payload, '$.path') IN ({})",
          placeholders)));
      st->Bind(1, type);
      // Parameter 1 is the type, so path i binds at i - start + 2; the first path of the second
      // chunk (i = 10000) binds at 2.
      for (size_t i = start; i < end; ++i) st->Bind(static_cast<int>(i - start + 2), paths[i]);
    } catch (const std::exception& e) {
      throw Error("batch querying importers", e);
    }
    while (st->Step()) {
      // A source File whose payload has no path yields NULL and is left out.
      if (st->IsNull(0)) continue;
      // The set merges the same importer found in several chunks.
      out.insert(st->Text(0));
    }
  }
  return out;
}

std::vector<Edge> GetEdgesByCalleeName(DB& db, std::string_view name, std::string_view type) {
  // The qualified forms are LIKE tests (ASCII case ignored); the name itself
  // is escaped so that % and _ in it match only themselves.
  std::string escaped = core::sqlite::EscapeLike(name);
  // No kind filter is applied: any node whose payload has a calleeName can match.
  Rows rows = QueryOr(db, "querying call nodes by callee name",
                      "SELECT id FROM nodes WHERE json_extract(payload, '$.calleeName') = ? "
                      "OR json_extract(payload, '$.calleeName') LIKE ? ESCAPE '\\' "
                      "OR json_extract(payload, '$.calleeName') LIKE ? ESCAPE '\\'",
                      name, "%." + escaped, "%::" + escaped);
  std::vector<Edge> edges;
  while (rows.Next()) {
    // Only Type and At are set; Src and Dst stay empty and CreatedAt keeps its default.
    Edge e;
    e.Type = std::string(type);
    e.At = rows.Text(0);
    edges.push_back(std::move(e));
  }
  return edges;
}

std::vector<SymbolDef> SymbolDefsScoped(DB& db, std::string_view snapshot_id) {
  constexpr std::string_view base =
      "SELECT json_extract(s.payload, '$.fqName'), json_extract(s.payload, '$.kind'), "
      "json_extract(f.payload, '$.path') FROM edges e "
      "JOIN nodes s ON e.src = s.id JOIN nodes f ON e.dst = f.id WHERE e.type = 'DEFINES_IN'";
  std::optional<Rows> rows;
  // With an empty snapshot ID, every DEFINES_IN edge in the database is read.
  if (snapshot_id.empty()) {
    rows.emplace(QueryOr(db, "querying scoped symbol defs", base));
  } else {
    // The EXISTS requires the snapshot to have a HAS_FILE edge to the defining file (e.dst).
    rows.emplace(QueryOr(db, "querying scoped symbol defs",
                         std::string(base) +
                             " AND EXISTS (SELECT 1 FROM edges h WHERE h.src = ? AND h.type = 'HAS_FILE' AND h.dst = e.dst)",
                         Blob{snapshot_id}));
  }
  // A NULL json_extract result, such as a missing kind or path, becomes an empty string.
  auto text = [&](int c) { return rows->IsNull(c) ? std::string() : rows->Text(c); };
  std::vector<SymbolDef> defs;
  while (rows->Next()) {
    SymbolDef def;
    def.FQName = text(0);
    // Symbols without an fqName are dropped, but a kept definition may still have an empty Kind or
    // Path.
    if (def.FQName.empty()) continue;
    def.Kind = text(1);
    def.Path = text(2);
    defs.push_back(std::move(def));
  }
  return defs;
}

nlohmann::json GetAllNodesAndEdgesForChangeSet(DB& db, std::string_view changeset_id) {
  auto cs = GetNode(db, changeset_id);
  // A missing change set throws, while missing edge targets below are simply skipped.
  if (!cs) throw Error("changeset not found");
  nlohmann::json out = nlohmann::json::object();
  out["changeset"] = {{"id", BytesToHex(cs->ID)}, {"kind", cs->Kind}, {"payload", cs->Payload}};
  // nlohmann turns null into an array on the first push_back, so with no edges both fields stay
  // null, not [].
  nlohmann::json nodes = nullptr, edges = nullptr;  // no entries encode as null
  // Edge types are visited in this fixed order, so the output is grouped by type in that order.
  for (std::string_view type : {core::graph::MODIFIES, core::graph::HAS, core::graph::AFFECTS, core::graph::HAS_INTENT}) {
    // GetEdges is distinct on (dst, at, created_at), but at and created_at are not exported, so
    // two edges to one target can yield identical entries.
    for (const auto& e : GetEdges(db, changeset_id, type)) {
      edges.push_back({{"src", BytesToHex(e.Src)}, {"dst", BytesToHex(e.Dst)}, {"type", e.Type}});
      // A target that GetNode cannot find is omitted from nodes, but its edge is still listed.
      if (auto target = GetNode(db, e.Dst)) {
        nodes.push_back({{"id", BytesToHex(target->ID)}, {"kind", target->Kind}, {"payload", target->Payload}});
      }
    }
  }
  out["nodes"] = std::move(nodes);
  out["edges"] = std::move(edges);
  return out;
}

void DeleteEdgesBySrc(DB& db, std::string_view type, std::string_view src) {
  // db.Exec runs without QueryOr, so a failure carries no added context.
  db.Exec("DELETE FROM edges WHERE type = ? AND src = ?", type, Blob{src});
}

void DeleteEdgesByDst(DB& db, std::string_view type, std::string_view dst) {
  db.Exec("DELETE FROM edges WHERE type = ? AND dst = ?", type, Blob{dst});
}

// Same statement as DeleteEdgesByDst; the arguments are passed through unchanged.
void DeleteEdgesByTypeAndDst(DB& db, std::string_view type, std::string_view dst) { DeleteEdgesByDst(db, type, dst); }

}  // namespace zov::engine::graph
