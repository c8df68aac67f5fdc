// The side map of immutable nodes: status that changes after a
// content-addressed node is minted (a snapshot's review status and gate
// decorations, a finding's state, a memory fact's state) lives in the table
// snapshot_meta, one JSON object per node identifier, never in the payload.
//
//   MergeSnapshotMeta(db, snap_id, {{"gateVerdict", "review"}});
//   GetNode(db, snap_id)->Payload["gateVerdict"]  // "review"
//
// Rows are never deleted; a removed node's row stays behind unread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/graph/graph.h"
#include "engine/graph/db.h"

namespace zov::engine::graph {

// The node's side map; an empty object when it has no row.
// Errors: "querying snapshot_meta: ...", "unmarshaling snapshot_meta: ...".
nlohmann::json GetSnapshotMeta(DB& db, std::string_view id);
nlohmann::json GetSnapshotMeta(Tx& tx, std::string_view id);

// Merges patch into the side map: a null value removes its key, any other
// sets it; keys the patch does not name keep their values. The DB form reads
// and writes in one write transaction, so concurrent merges of different
// keys all survive. Errors: those of GetSnapshotMeta,
// "marshaling snapshot_meta: ...", "writing snapshot_meta: ...".
void MergeSnapshotMeta(DB& db, std::string_view id, const nlohmann::json& patch);
void MergeSnapshotMeta(Tx& tx, std::string_view id, const nlohmann::json& patch);

// Whether reading a node of this kind lays the side map over its payload
// (Snapshot, Finding, VornMemory).
bool HasSideMeta(std::string_view kind);

// Lays the side map over node's payload when its kind has one: side keys
// replace or add payload keys (a null payload becomes an object first). A
// failure to read the side map leaves the node as stored.
void OverlaySnapshotMeta(DB& db, core::graph::Node& node);
void OverlaySnapshotMeta(Tx& tx, core::graph::Node& node);

// Snapshot nodes whose key (in the stored payload or in the side map) has one
// of the values, newest first, each once, side maps laid over. Candidates:
// the caller re-checks each node's current value. No values: empty, no query.
// The key must be ASCII letters, digits and underscores
// ("snapshots by status: key \"...\" is not an identifier").
std::vector<core::graph::Node> SnapshotsByStatus(DB& db, std::string_view key,
                                                 const std::vector<std::string>& values);

}  // namespace zov::engine::graph
