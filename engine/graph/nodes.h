// Nodes: inserted under their content address, read one at a time, and
// changed in place only where the address stays true.
//
// A node's identifier is NodeID(kind, payload), 32 bytes, except for
// Workspace, Review and ReviewComment nodes, whose owners choose 16 random
// bytes and insert them through InsertWorkspace and friends. Payloads are
// stored as canonical JSON text (keys sorted, no white space) and read back
// as generic JSON values.
//
// Reading a Snapshot, Finding or VornMemory node lays its side map (the
// mutable status kept in snapshot_meta, see snapshot_meta.h) over the payload.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/graph/graph.h"
#include "engine/graph/db.h"

namespace zov::engine::graph {

using core::graph::Edge;
using core::graph::Node;

// The assertion names of the core, offered here as well.
inline constexpr std::array<std::string_view, 4> ValidAssertions = {"tests-pass", "types-ok", "lints-clean",
                                                                    "manual-verified"};

// Inserts the node unless it exists (its first created_at stays) and returns
// its identifier either way. Errors: "computing node ID: ...",
// "marshaling payload: ...", "inserting node: ...".
std::string InsertNode(Tx& tx, std::string_view kind, const nlohmann::json& payload);
// InsertNode in a transaction of its own.
std::string InsertNodeDirect(DB& db, std::string_view kind, const nlohmann::json& payload);

// Nodes with chosen identifiers. An identifier that exists already fails
// ("inserting workspace: ...", "inserting review: ...",
// "inserting review comment: ...").
void InsertWorkspace(Tx& tx, std::string_view id, const nlohmann::json& payload);
void InsertReview(Tx& tx, std::string_view id, const nlohmann::json& payload);
void InsertReviewComment(Tx& tx, std::string_view id, const nlohmann::json& payload);

// The node with its side map laid over (Snapshot, Finding, VornMemory), or
// nullopt when there is none. Errors: "querying node: ...",
// "unmarshaling payload: ..." (a payload that is no JSON object or null).
std::optional<Node> GetNode(DB& db, std::string_view id);
std::optional<Node> GetNode(Tx& tx, std::string_view id);

// The stored kind and payload bytes, without the side map; both empty when
// there is no such node. Error: "querying node: ...".
struct RawPayload {
  std::string Kind;
  std::string Payload;
};
RawPayload GetNodeRawPayload(DB& db, std::string_view id);

// Error: "checking node: ...".
bool HasNode(DB& db, std::string_view id);
bool HasNode(Tx& tx, std::string_view id);

// Replaces a payload in place where the identifier allows it, in one write
// transaction:
//   - Workspace and Review payloads change freely;
//   - a Snapshot may change only its status keys (dismissed, approvedAt,
//     dismissedAt, purgedPaths) and decoration keys (gateVerdict, gateReasons, ...): they
//     move to the side map (a null value removes one there), and the rest
//     must still hash to the identifier;
//   - any other change that alters NodeID(kind, payload) is refused.
// Errors: the refusals "refusing in-place payload update of ...",
// "node not found", "marshaling payload: ...", "updating node: ...".
void UpdateNodePayload(DB& db, std::string_view id, const nlohmann::json& payload);

}  // namespace zov::engine::graph
