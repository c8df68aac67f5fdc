// Garbage collection: a plan of the nodes that nothing keeps and of the
// objects that only those nodes name, then an execution of that plan.
//
//   GCPlan plan = BuildGCPlan(db, {.Aggressive = true});
//   print(plan.SnapshotCount, plan.BytesReclaimed);
//   if (confirmed) ExecuteGC(db, plan);
//
// A node is kept when it is reachable over edges (any type, not through the
// `at` context) from a root: the target of every ref (snap.latest and
// snap.working included), every Workspace with the snapshots and change sets
// its payload names, every Review. Also kept: nodes younger than SinceDays,
// and what they reach; Finding, VornMemory, AuthorshipLog and Intent nodes;
// Symbol and Module nodes unless Aggressive; nodes whose payload path matches
// a Keep pattern. An object goes only when no remaining File node names it.
//
// Execution re-applies the plan's rules inside its write transaction and
// removes only what is still collectable, so a capture that committed after
// planning loses nothing; object files are removed after the commit, under a
// second write lock that re-checks that no File node names them.
//
// This file also holds the path patterns that GC keeps by and purge selects by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph.h"
#include "engine/graph/db.h"

namespace zov::engine::graph {

using core::graph::Node;

// ---- Path patterns over "/"-separated project-relative paths ----

// Rule A, a wildcard match of the whole path: `*` any run of characters
// other than "/", `?` one character other than "/", `[...]` one character of
// a class (ranges with "-", negation with a leading "^"), `\` quotes the next
// character. A malformed pattern matches nothing.
bool MatchWildcard(std::string_view pattern, std::string_view path);

// Rule B, tried in order:
//   `**`        every path;
//   `dir/**`    every path below dir ("docs/**" takes docs/a.md, not docs2/b.md);
//   `**/tail`   a path that is tail or ends in "/tail", or whose last element
//               matches tail by rule A (`**/*.env` takes config/prod.env, .env);
//   `p/**/s`    a path below p where, after some "/", the rest matches s by
//               rule A or B (`a/**/b` takes a/b and a/x/y/b, not a/b/c).
bool MatchGlob(std::string_view pattern, std::string_view path);

// GC's Keep test: rule A or rule B.
bool MatchesKeepPattern(const std::vector<std::string>& patterns, std::string_view path);

// Purge's selection: the path equals a pattern, or matches it by rule A or B
// (so "a[1].txt" selects the file of that name).
bool MatchesAnyPattern(const std::vector<std::string>& patterns, std::string_view path);

// ---- Garbage collection ----

struct GCOptions {
  int SinceDays = 0;        // > 0: only nodes created at least this many days ago may go
  bool Aggressive = false;  // false: Symbol and Module nodes never go
  bool DryRun = false;      // for the caller; planning does not read it
  std::vector<std::string> Keep;  // path patterns of nodes that never go
};

struct GCPlan {
  std::vector<Node> NodesToDelete;  // in row order, payloads as stored
  std::vector<std::string> ObjectsToDelete;  // content digests
  int64_t EdgesDeleted = 0;  // not filled
  int64_t SnapshotCount = 0;
  int64_t ChangeSetCount = 0;
  int64_t SymbolCount = 0;
  int64_t ModuleCount = 0;
  int64_t FileCount = 0;
  int64_t BytesReclaimed = 0;  // sizes of the listed objects on disk when planned

  // The rules the plan was made under, which execution applies again.
  GCOptions Options;
  int64_t CutoffMs = 0;  // Unix ms; 0 when there is no age limit
};

struct GCResult {
  int64_t NodesDeleted = 0;
  int64_t NodesSpared = 0;  // planned, but something written since planning keeps them
  int64_t ObjectsDeleted = 0;
};

// Errors: "collecting roots: querying refs: ...", "collecting roots: getting
// workspaces: ...", "collecting roots: getting reviews: ...", "getting all
// nodes: ..." (also for a payload that is no JSON object).
GCPlan BuildGCPlan(DB& db, const GCOptions& options);

// Does nothing for a plan without nodes and objects. Errors: "starting
// transaction: ...", "deleting outgoing edges: ...", "deleting incoming
// edges: ...", "deleting node: ...", "committing transaction: ...", and those
// of planning; on any of them no row and no object is removed.
GCResult ExecuteGC(DB& db, const GCPlan& plan);

}  // namespace zov::engine::graph
