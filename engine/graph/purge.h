// Purge: removal of chosen files from the whole recorded history, for a
// secret committed by mistake. A plan lists every File node whose path
// matches a pattern (see MatchesAnyPattern in gc.h), the Symbol nodes
// defined in those files, their objects and the snapshots that list them;
// the execution removes exactly that.
//
//   PurgePlan plan = BuildPurgePlan(db, {"secrets/**"});
//   print(plan.Paths, plan.SnapshotCount, plan.BytesReclaimed);
//   PurgeResult r = ExecutePurge(db, plan);   // r.Compacted: bytes are gone
//
// Snapshots keep their identifiers and payloads (they are content
// addressed); the paths purged from each are recorded in its side map under
// "purgedPaths", which readers of the payload's file list treat as absent.
// The file_text rows of purged paths go too, and the database is compacted
// afterwards so that the purged bytes leave db.sqlite and its log.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/graph/graph.h"
#include "engine/graph/db.h"

namespace zov::engine::graph {

using core::graph::Node;

// The side-map key of a snapshot that lists the paths purged from it.
inline constexpr char PurgedPathsKey[] = "purgedPaths";

struct PurgePlan {
  std::vector<std::string> Patterns;  // what the plan was built from
  std::vector<Node> FileNodes;        // the matched File nodes
  std::vector<std::string> Paths;     // their paths, in the same order
  std::vector<Node> SymbolNodes;      // symbols defined only in those files
  // Content digests of the matched files, each once, that no other File
  // node names.
  std::vector<std::string> ObjectsToDelete;
  // Snapshot identifier (lowercase hex) -> its payload without the files.
  // Shown to the user; execution records the removed paths instead.
  std::map<std::string, nlohmann::json> SnapshotUpdates;
  int64_t FileCount = 0;
  int64_t SymbolCount = 0;
  int64_t SnapshotCount = 0;
  int64_t BytesReclaimed = 0;  // sizes of the listed objects on disk when planned
};

struct PurgeResult {
  int64_t FilesDeleted = 0;
  int64_t SymbolsDeleted = 0;
  int64_t SnapshotsMarked = 0;  // snapshots whose side map now records purged paths
  int64_t TextRowsDeleted = 0;
  int64_t ObjectsDeleted = 0;
  // The database was vacuumed and its log checkpointed and truncated. When
  // false, CompactionError says why and old pages may remain on disk.
  bool Compacted = false;
  std::string CompactionError;
  int64_t BeforeBytes = 0;
  int64_t AfterBytes = 0;
};

// Errors: "getting file nodes: ...", "getting snapshots: ...".
PurgePlan BuildPurgePlan(DB& db, const std::vector<std::string>& patterns);

// Does nothing for a plan without files. Any failed statement rolls the
// whole purge back: "purging: ...". Other errors: "starting transaction:
// ...", "committing purge: ...", "removing objects: ..." (after the commit).
// Object files go only after the commit, and only when no File node names
// them then.
PurgeResult ExecutePurge(DB& db, const PurgePlan& plan);

}  // namespace zov::engine::graph
