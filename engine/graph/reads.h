// The read side of the graph store beyond single nodes: nodes by kind or
// path, edges by source, target, type and context, files that import or call
// a path, symbol definitions of a snapshot, the current snapshot, workspaces
// by name, incremental edge readers, one change set as a JSON-ready map, and
// the bulk edge deletes of the file watcher.
//
//   auto snap = CurrentSnapshotID(db);            // snap.latest, else git.HEAD
//   auto defs = SymbolDefsScoped(db, snap.value_or(""));
//   auto importers = BatchGetImportersOf(db, {"src/a.ts"}, "IMPORTS");
//
// Every operation runs on a pooled connection outside any transaction, so a
// result reflects the database at the moment its query ran. Identifiers are
// raw bytes. No order is promised unless one is stated. A failing query is
// wrapped with the message named beside each function; an error met while
// stepping through rows is thrown as SQLite reported it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/graph/graph.h"
#include "engine/graph/db.h"

namespace zov::engine::graph {

using core::graph::Edge;
using core::graph::Node;

// A symbol definition: the symbol's fully qualified name and kind and the
// path of the file defining it.
struct SymbolDef {
  std::string FQName;
  std::string Kind;
  std::string Path;
  bool operator==(const SymbolDef&) const = default;
};

// ---- Nodes ----

// Nodes of the kind, newest first; Snapshot, Finding and VornMemory nodes
// with their side map laid over. Errors: "querying nodes: ...",
// "unmarshaling payload: ...".
std::vector<Node> GetNodesByKind(DB& db, std::string_view kind);

// Nodes of the kind whose payload path equals path, without side map. Rows
// that cannot be read are skipped; an undecodable payload gives an empty one.
// For kind File the lookup uses the index on File paths.
std::vector<Node> FindNodesByPayloadPath(DB& db, std::string_view kind, std::string_view path);

// The first Workspace node (row order) whose payload "name" is exactly name;
// nullopt when none. Errors: "querying workspaces: ...",
// "unmarshaling payload: ...".
std::optional<Node> GetWorkspaceByName(DB& db, std::string_view name);

// The target of the ref snap.latest, else of git.HEAD; nullopt when neither
// exists (a failing lookup counts as missing).
std::optional<std::string> CurrentSnapshotID(DB& db);

// ---- Edges by source, target, type and context ----
// Fields a query does not read are taken from its arguments where they fix
// them (Src and Type in GetEdges, ...), else left empty.

// Distinct edges src -[type]->. Error: "querying edges: ...".
std::vector<Edge> GetEdges(DB& db, std::string_view src, std::string_view type);
// Distinct edges leaving src, of any type. Error: "querying edges: ...".
std::vector<Edge> GetAllEdgesFrom(DB& db, std::string_view src);
// Distinct edges -[type]-> dst. Error: "querying edges: ...".
std::vector<Edge> GetEdgesTo(DB& db, std::string_view dst, std::string_view type);
// Edges -[type]-> dst. Error: "querying edges by dst: ...".
std::vector<Edge> GetEdgesByDst(DB& db, std::string_view type, std::string_view dst);
// Every edge of the type. Error: "querying edges: ...".
std::vector<Edge> GetEdgesOfType(DB& db, std::string_view type);
// Distinct edges whose context is at. Error: "querying edges: ...".
std::vector<Edge> GetAllEdgesByContext(DB& db, std::string_view at);
// Edges of the type whose context is at. Error: "querying edges: ...".
std::vector<Edge> GetEdgesByContext(DB& db, std::string_view at, std::string_view type);
// Edges of the type into dst whose context is at. Error: "querying edges: ...".
std::vector<Edge> GetEdgesByContextAndDst(DB& db, std::string_view at, std::string_view type, std::string_view dst);
// Whether any edge -[type]-> dst exists; stops at the first row.
bool HasEdgeByDst(DB& db, std::string_view type, std::string_view dst);
bool HasEdgeByDst(Tx& tx, std::string_view type, std::string_view dst);

// ---- Incremental readers ----

// The highest row number of edges, 0 when empty.
// Error: "querying max edge rowid: ...".
int64_t MaxEdgeRowid(DB& db);

struct EdgesAfterRowid {
  std::vector<Edge> Edges;
  std::vector<int64_t> Rowids;  // same length and order as Edges
};
// The edges with a row number above rowid, in row order.
// Error: "querying edges: ...".
EdgesAfterRowid GetEdgesAfterRowid(DB& db, int64_t rowid);

// ---- Edges into files by path ----

// Edges of the type into any File node with that path, in every snapshot.
// Error: "querying edges by path: ...".
std::vector<Edge> GetEdgesToByPath(DB& db, std::string_view path, std::string_view type);
// As GetEdgesToByPath, keeping only edges whose source file the snapshot has
// (HAS_FILE snapshot -> e.src); an empty snapshot gives GetEdgesToByPath.
// Error: "querying scoped edges by path: ...".
std::vector<Edge> GetEdgesToByPathScoped(DB& db, std::string_view path, std::string_view type,
                                         std::string_view snapshot_id);
// Paths of the File nodes with an edge of the type into a File with one of
// the paths. Large lists are queried in chunks. An empty list runs no query.
// Error: "batch querying importers: ...".
std::set<std::string> BatchGetImportersOf(DB& db, const std::vector<std::string>& paths, std::string_view type);

// ---- Call sites and symbols ----

// Call sites whose calleeName is name, or ends in ".name" or "::name" (those
// two tests ignore ASCII case; name is matched literally, wildcards escaped).
// One edge per call-site node: Type = type, At = the node's identifier.
// Errors: "querying call nodes by callee name: ...", "scanning row: ...".
std::vector<Edge> GetEdgesByCalleeName(DB& db, std::string_view name, std::string_view type);

// Symbol definitions (DEFINES_IN symbol -> file), in files of the snapshot
// when snapshot_id is not empty, else in every file. Symbols without an
// fqName are skipped. Errors: "querying scoped symbol defs: ...",
// "scanning symbol def: ...".
std::vector<SymbolDef> SymbolDefsScoped(DB& db, std::string_view snapshot_id);

// The change set with its MODIFIES, HAS, AFFECTS and HAS_INTENT edges and
// their targets: {"changeset": {id, kind, payload}, "nodes": [...] | null,
// "edges": [{src, dst, type}] | null}, identifiers in lowercase hex. A
// target reached by several edges is listed once per edge.
// Errors: "changeset not found", and those of GetNode.
nlohmann::json GetAllNodesAndEdgesForChangeSet(DB& db, std::string_view changeset_id);

// ---- Bulk deletes (one statement each, outside a transaction) ----

void DeleteEdgesBySrc(DB& db, std::string_view type, std::string_view src);
void DeleteEdgesByDst(DB& db, std::string_view type, std::string_view dst);
void DeleteEdgesByTypeAndDst(DB& db, std::string_view type, std::string_view dst);

}  // namespace zov::engine::graph
