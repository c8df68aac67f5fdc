// Trimming a graph store down to a set of snapshots: every other snapshot
// goes, with the files and symbols only those had, the change sets that no
// workspace holds, every AuthorshipLog, the refs, ref-log and log rows that
// named what went, and the objects that no remaining file names; then the
// database file is compacted. Made for the private copy of a spawned
// workspace's graph, which nothing else has open.
//
//   TrimStats st = TrimToSnapshots(db, {base_id, head_id});
//
// Modules, workspaces, reviews and comments, findings, memory facts and
// intents are never removed, nor a node that names the context of an edge
// between two remaining nodes (a call-site symbol).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/graph/db.h"

namespace zov::engine::graph {

struct TrimStats {
  int64_t SnapshotsDeleted = 0;
  int64_t FilesDeleted = 0;
  int64_t SymbolsDeleted = 0;
  int64_t ChangeSetsKept = 0;  // kept because a workspace holds them
  int64_t NodesDeleted = 0;
  int64_t EdgesDeleted = 0;
  int64_t ObjectsDeleted = 0;
  int64_t BytesReclaimed = 0;
  int64_t BeforeBytes = 0;  // database file plus its log
  int64_t AfterBytes = 0;
};

// Keeps exactly the given snapshots (raw identifiers). Refuses, changing
// nothing, with "trim: no snapshots to keep — refusing to empty the graph"
// for an empty list and "trim: %d of %d snapshots to keep are not in this
// graph — refusing" when some are not Snapshot nodes. Any failure before the
// commit leaves the graph as it was ("trim: <step>: ..."); "trim: vacuum:
// ..." and "trim: checkpoint: ..." leave it trimmed but not compacted.
TrimStats TrimToSnapshots(DB& db, const std::vector<std::string>& snapshot_ids);

}  // namespace zov::engine::graph
