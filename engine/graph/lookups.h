// Reads that answer the graph queries and listings of the command line in
// one statement each, with the filter in SQL and served by an index, so
// that their cost follows the size of the answer rather than the number of
// captures the database holds:
//
//   GetCallSitesOfCallee(db, "handler", std::nullopt);  // call-site name index
//   GetEdgeSourcesToPath(db, "src/x.ts", "IMPORTS");     // File path index
//   ListSnapshotSummaries(db);                           // no file manifests decoded
//
// Identifiers are raw bytes. Each runs on a pooled connection outside any
// transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/graph/db.h"

namespace zov::engine::graph {

// One call recorded by a CALLS edge: its call-site node's callerFile and line.
struct CallSiteRef {
  std::string CallerFile;  // empty when the node holds no text callerFile
  int64_t Line = 0;        // truncated toward zero; 0 when missing or not a number
  bool operator==(const CallSiteRef&) const = default;
};

// The call sites of the CALLS edges whose call-site node (the edge's context,
// a Symbol node) has exactly callee as its calleeName, one per edge, in edge row order.
// With into_path, only the edges into a File node with that path (of any
// snapshot). Error: "querying call sites: ...".
std::vector<CallSiteRef> GetCallSitesOfCallee(DB& db, std::string_view callee,
                                              std::optional<std::string_view> into_path);

// An edge into a File of a given path, with what its source node says of
// its own path.
struct EdgeSource {
  std::string Src;
  std::optional<std::string> Path;  // none when the source node is missing or its path is not text
  bool operator==(const EdgeSource&) const = default;
};

// The edges of the type into any File node with that path, in every
// snapshot (as GetEdgesToByPath), each with its source's path read in the
// same statement. Error: "querying edges by path: ...".
std::vector<EdgeSource> GetEdgeSourcesToPath(DB& db, std::string_view path, std::string_view type);

// The number of edges of the type. Error: "counting edges: ...".
int64_t CountEdgesOfType(DB& db, std::string_view type);

// What the snapshot listing prints of a Snapshot node.
struct SnapshotSummary {
  std::string ID;
  std::string SourceType;            // payload sourceType; empty when absent or not text
  std::optional<int64_t> FileCount;  // payload fileCount truncated; none when absent or not a number
  int64_t CreatedAt = 0;
};

// Every Snapshot node, newest first, reading only the fields above (a
// snapshot's payload also holds its whole file manifest). Error:
// "querying nodes: ...".
std::vector<SnapshotSummary> ListSnapshotSummaries(DB& db);

// What the change-set listing prints of a ChangeSet node.
struct ChangeSetSummary {
  std::string ID;
  // The payload's intent when it is non-empty text, else the text of the
  // Intent node behind the change set's HAS_INTENT edge, else empty.
  std::string Intent;
  int64_t CreatedAt = 0;
};

// Every ChangeSet node, newest first. Error: "querying nodes: ...".
std::vector<ChangeSetSummary> ListChangeSetSummaries(DB& db);

}  // namespace zov::engine::graph
