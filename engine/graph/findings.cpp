/*
 * Stores review findings as content-addressed graph nodes and reads them back. SaveFinding
 * normalizes a Finding and derives the node identifier from its content payload. In one
 * transaction it writes the node, then the state, reason and time into the node's side map, then a
 * FINDING_OF edge when the snapshot text decodes. UpdateFindingState touches only the side map, so
 * the identifier never moves. Readers rebuild Findings from GetNode payloads with FindingFromNode
 * and order them with SortFindings.
 */
#include "engine/graph/findings.h"

#include <algorithm>
#include <optional>

#include "core/base/error.h"
#include "core/base/hex.h"
#include "core/base/quote.h"
#include "core/base/trim.h"
#include "core/cas/cas.h"
#include "engine/graph/detail.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/reads.h"
#include "engine/graph/snapshot_meta.h"

namespace zov::engine::graph {

using core::graph::KindFinding;
using core::sqlite::Blob;

namespace {

bool ValidState(std::string_view state) {
  // Exact, case-sensitive comparison, so "Fixed" or "open\n" is refused.
  return state == FindingOpen || state == FindingFixed || state == FindingAccepted || state == FindingDismissed;
}

Finding FindingFromNode(const Node& node) {
  const nlohmann::json& p = node.Payload;
  Finding f;
  f.ID = node.ID;
  f.CreatedAt = node.CreatedAt;
  f.State = detail::PayloadText(p, "state");
  // A node with no state in its payload, such as one written without SaveFinding, reads as open.
  // Severity gets no default here.
  if (f.State.empty()) f.State = FindingOpen;
  f.Severity = detail::PayloadText(p, "severity");
  f.Description = detail::PayloadText(p, "description");
  f.Symptom = detail::PayloadText(p, "symptom");
  f.Prescription = detail::PayloadText(p, "prescription");
  f.Criterion = detail::PayloadText(p, "criterion");
  f.SnapshotHex = detail::PayloadText(p, "snapshot");
  f.StateReason = detail::PayloadText(p, "stateReason");
  f.UpdatedAt = detail::PayloadInt(p, "updatedAt");
  if (p.is_object()) {
    if (auto it = p.find("files"); it != p.end() && it->is_array()) {
      for (const auto& file : *it) {
        // Entries of "files" that are not strings are skipped, so ["x", 3] reads as {"x"}.
        if (file.is_string()) f.Files.push_back(file.get<std::string>());
      }
    }
  }
  return f;
}

// Newest first; equal times by identifier bytes.
void SortFindings(std::vector<Finding>& findings) {
  // Times 3000, 2000, 2000 and 1000 give b, then the smaller and the larger of the two tied IDs,
  // then a. stable_sort keeps equal elements in input order.
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    if (a.CreatedAt != b.CreatedAt) return a.CreatedAt > b.CreatedAt;
    return a.ID < b.ID;
  });
}

}  // namespace

std::string SaveFinding(DB& db, Finding& f) {
  if (TrimSpace(f.Description).empty()) throw Error("finding needs a description");
  if (f.State.empty()) f.State = FindingOpen;
  if (f.Severity.empty()) f.Severity = "note";
  // Sorting before hashing gives {"b.go","a.go"} and {"a.go","b.go"} the same identifier.
  std::sort(f.Files.begin(), f.Files.end());

  // The payload holds content only. State, reason and times stay out of it, so they never change
  // the identifier.
  nlohmann::json payload = {
      {"description", f.Description}, {"severity", f.Severity},   {"symptom", f.Symptom},
      {"prescription", f.Prescription}, {"criterion", f.Criterion}, {"files", nlohmann::json::array()},
      {"snapshot", f.SnapshotHex},
  };
  for (const auto& file : f.Files) payload["files"].push_back(file);

  std::string id;
  try {
    id = core::cas::NodeID(KindFinding, payload);
  } catch (const std::exception& e) {
    throw Error("computing finding ID", e);
  }

  // The lookup and the three writes share one transaction: a second save
  // writes nothing, so a finding left without its state or link would stay
  // so for good.
  Tx tx = db.BeginTx();
  if (GetNode(tx, id)) {
    // An existing node returns before any write, and whatever f says about State and StateReason
    // is ignored. Nothing is committed on this path.
    f.ID = id;
    return id;
  }
  std::string text;
  try {
    text = core::cas::CanonicalJSON(payload);
  } catch (const std::exception& e) {
    throw Error("marshaling finding", e);
  }
  // The same value becomes created_at and updatedAt, so a new finding's two times agree.
  int64_t now = core::cas::NowMs();
  try {
    tx.Exec("INSERT OR IGNORE INTO nodes (id, kind, payload, created_at) VALUES (?, ?, ?, ?)", Blob{id}, KindFinding,
            text, now);
  } catch (const std::exception& e) {
    throw Error("inserting finding", e);
  }
  try {
    MergeSnapshotMeta(tx, id, {{"state", f.State}, {"stateReason", f.StateReason}, {"updatedAt", now}});
  } catch (const std::exception& e) {
    throw Error("writing finding state", e);
  }
  std::optional<std::string> snapshot;
  if (!f.SnapshotHex.empty()) {
    try {
      // An empty, non-hex or odd-length text such as "abc" leaves snapshot unset. The payload
      // still keeps the text as given.
      snapshot = HexToBytes(f.SnapshotHex);
    } catch (const std::exception&) {
      // Not an identifier: the finding is kept without a link.
    }
  }
  if (snapshot) {
    try {
      InsertEdge(tx, id, core::graph::FINDING_OF, *snapshot, "");
    } catch (const std::exception& e) {
      throw Error("linking finding to snapshot", e);
    }
  }
  // The commit follows all three writes, so a failure in any of them leaves no node, state or
  // edge.
  tx.Commit();
  f.ID = id;
  return id;
}

void UpdateFindingState(DB& db, std::string_view id, std::string_view state, std::string_view reason) {
  if (!ValidState(state)) throw Error("invalid finding state " + Quote(state));
  Tx tx = db.BeginTx();
  auto node = GetNode(tx, id);
  // The identifier must name a Finding node. A snapshot's identifier is refused here too.
  if (!node || node->Kind != KindFinding) throw Error("finding not found");
  // The reason is always written, so an empty one replaces the earlier reason.
  MergeSnapshotMeta(tx, id, {{"state", state}, {"stateReason", reason}, {"updatedAt", core::cas::NowMs()}});
  tx.Commit();
}

std::vector<Finding> FindingsForSnapshot(DB& db, std::string_view snapshot_id) {
  std::vector<Finding> out;
  for (const auto& edge : GetEdgesByDst(db, core::graph::FINDING_OF, snapshot_id)) {
    std::optional<Node> node;
    try {
      node = GetNode(db, edge.Src);
    } catch (const std::exception&) {
      continue;
    }
    // A source that throws on read or is of another kind is passed over, not reported.
    if (node && node->Kind == KindFinding) out.push_back(FindingFromNode(*node));
  }
  SortFindings(out);
  return out;
}

std::vector<Finding> ListFindingsByState(DB& db, const std::vector<std::string>& states) {
  std::vector<Finding> out;
  for (const auto& node : GetNodesByKind(db, KindFinding)) {
    Finding f = FindingFromNode(node);
    // An empty filter keeps every finding. Otherwise State must equal one of the given strings
    // exactly.
    if (states.empty() || std::find(states.begin(), states.end(), f.State) != states.end()) {
      out.push_back(std::move(f));
    }
  }
  SortFindings(out);
  return out;
}

}  // namespace zov::engine::graph
