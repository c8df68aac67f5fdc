/*
 * Stores, retires and lists VornMemory facts. A fact's node payload holds only its trimmed text,
 * and its identifier comes from core::cas::NodeID over kind and payload, so saving equal text
 * finds the same node. State, reason and update time are written with MergeSnapshotMeta beside the
 * node, and FactFromNode reads them back from the Payload of nodes fetched by GetNode and
 * GetNodesByKind. Saving does its lookup, insert, state write and read-back in one transaction.
 */
#include "engine/graph/vorn_memory.h"

#include <algorithm>
#include <optional>

#include "core/base/error.h"
#include "core/base/trim.h"
#include "core/cas/cas.h"
#include "engine/graph/detail.h"
#include "engine/graph/nodes.h"
#include "engine/graph/reads.h"
#include "engine/graph/snapshot_meta.h"

namespace zov::engine::graph {

using core::graph::KindVornMemory;
using core::sqlite::Blob;

namespace {

// Text and the state keys are read from the same Payload, although only text is inserted into the
// node row; the tests show a retired state coming back through GetNode.
VornMemoryFact FactFromNode(const Node& node) {
  VornMemoryFact fact;
  fact.ID = node.ID;
  fact.CreatedAt = node.CreatedAt;
  fact.Text = detail::PayloadText(node.Payload, "text");
  fact.StateReason = detail::PayloadText(node.Payload, "stateReason");
  fact.State = detail::PayloadText(node.Payload, "state");
  // A node with no recorded state reads as active.
  if (fact.State.empty()) fact.State = VornMemoryActive;
  fact.UpdatedAt = detail::PayloadInt(node.Payload, "updatedAt");
  return fact;
}

}  // namespace

VornMemoryFact SaveVornMemory(DB& db, std::string_view text) {
  // TrimSpace also removes the non-breaking space, as the tests show, so text made only of such
  // space is refused.
  std::string trimmed(TrimSpace(text));
  if (trimmed.empty()) throw Error("vorn memory fact needs text");
  nlohmann::json payload = {{"text", trimmed}};
  std::string id;
  try {
    // Content addressing: "  build needs protoc\n" and "build needs protoc" trim to the same
    // payload and so the same ID.
    id = core::cas::NodeID(KindVornMemory, payload);
  } catch (const std::exception& e) {
    throw Error("computing vorn memory ID", e);
  }

  // Lookup, node, state and read-back in one transaction, so a fact never
  // exists without its state.
  Tx tx = db.BeginTx();
  // An existing fact is returned as stored, leaving its state alone, so retired text saved again
  // stays retired. The transaction is left without a commit, as nothing was written.
  if (auto existing = GetNode(tx, id)) return FactFromNode(*existing);
  std::string encoded;
  try {
    encoded = core::cas::CanonicalJSON(payload);
  } catch (const std::exception& e) {
    throw Error("marshaling vorn memory", e);
  }
  int64_t now = core::cas::NowMs();
  try {
    // The node's created_at and its updatedAt below share the same now.
    tx.Exec("INSERT OR IGNORE INTO nodes (id, kind, payload, created_at) VALUES (?, ?, ?, ?)", Blob{id},
            KindVornMemory, encoded, now);
  } catch (const std::exception& e) {
    throw Error("inserting vorn memory", e);
  }
  try {
    MergeSnapshotMeta(tx, id, {{"state", VornMemoryActive}, {"updatedAt", now}});
  } catch (const std::exception& e) {
    throw Error("writing vorn memory state", e);
  }
  std::optional<Node> stored;
  try {
    // Read back so the returned fact carries the stored CreatedAt and the merged state.
    stored = GetNode(tx, id);
  } catch (const std::exception& e) {
    throw Error("reading back vorn memory", e);
  }
  if (!stored) throw Error("reading back vorn memory: node not found");
  // A throw at any earlier step leaves the transaction uncommitted, and the tests find no node
  // after a refused state write.
  tx.Commit();
  return FactFromNode(*stored);
}

void RetireVornMemory(DB& db, std::string_view id, std::string_view reason) {
  Tx tx = db.BeginTx();
  auto node = GetNode(tx, id);
  // An existing id of another kind, such as a finding, gets the same error as an unknown one.
  if (!node || node->Kind != KindVornMemory) throw Error("vorn memory fact not found");
  // reason is always written, so an empty reason replaces an earlier one.
  MergeSnapshotMeta(tx, id,
                    {{"state", VornMemoryRetired}, {"stateReason", reason}, {"updatedAt", core::cas::NowMs()}});
  tx.Commit();
}

std::vector<VornMemoryFact> ListVornMemory(DB& db, const std::vector<std::string>& states) {
  std::vector<VornMemoryFact> out;
  for (const auto& node : GetNodesByKind(db, KindVornMemory)) {
    VornMemoryFact fact = FactFromNode(node);
    // An empty states vector lets every fact through.
    if (states.empty() || std::find(states.begin(), states.end(), fact.State) != states.end()) {
      out.push_back(std::move(fact));
    }
  }
  // Ties on creation time fall to byte order of the ID.
  std::stable_sort(out.begin(), out.end(), [](const VornMemoryFact& a, const VornMemoryFact& b) {
    if (a.CreatedAt != b.CreatedAt) return a.CreatedAt < b.CreatedAt;
    return a.ID < b.ID;
  });
  return out;
}

}  // namespace zov::engine::graph
