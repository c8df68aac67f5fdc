/*
 * Keeps status that changes after a node is made in snapshot_meta, one JSON object per node id,
 * and lays it over node payloads when they are read. The detail functions do the work on a bare
 * Database. The public overloads choose the connection: a DB read leases one from the pool, a DB
 * merge opens its own transaction, and the Tx forms use the transaction's connection.
 * SnapshotsByStatus finds matching snapshots in two places, stored payloads and side rows, then
 * removes duplicates, overlays side maps and sorts the result.
 */
#include "engine/graph/snapshot_meta.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/cas/cas.h"
#include "engine/graph/detail.h"
#include "engine/graph/payload.h"

namespace zov::engine::graph {

using core::graph::Node;
using core::sqlite::Blob;

namespace detail {

// Has three outcomes besides errors. No row gives an empty object, and stored "null" also gives an
// empty object. Any other non-object, such as an array, throws. Query errors and parse errors
// carry different prefixes.
nlohmann::json GetSnapshotMetaOn(core::sqlite::Database& db, std::string_view id) {
  std::string text;
  try {
    auto st = db.Prepare("SELECT meta_json FROM snapshot_meta WHERE snap_id = ?");
    st.Bind(1, Blob{id});
    if (!st.Step()) return nlohmann::json::object();
    text = st.Text(0);
  } catch (const std::exception& e) {
    throw Error("querying snapshot_meta", e);
  }
  nlohmann::json meta;
  try {
    meta = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    throw Error("unmarshaling snapshot_meta", e);
  }
  if (meta.is_null()) return nlohmann::json::object();
  if (!meta.is_object()) throw Error("unmarshaling snapshot_meta: not a JSON object");
  return meta;
}

// For example, with meta {a:1,b:2} and patch {b:null,c:3}, the result is {a:1,c:3}; erasing an
// absent key does nothing. A non-object patch changes nothing but still writes the row, creating
// "{}" if there was none.
void MergeSnapshotMetaOn(core::sqlite::Database& db, std::string_view id, const nlohmann::json& patch) {
  nlohmann::json meta = GetSnapshotMetaOn(db, id);
  if (patch.is_object()) {
    for (const auto& [key, value] : patch.items()) {
      if (value.is_null()) {
        meta.erase(key);
      } else {
        meta[key] = value;
      }
    }
  }
  std::string text;
  try {
    text = core::cas::CanonicalJSON(meta);
  } catch (const std::exception& e) {
    throw Error("marshaling snapshot_meta", e);
  }
  try {
    // Upserts instead of deleting, so a map emptied by nulls stays as a "{}" row.
    db.Prepare(
          "INSERT INTO snapshot_meta (snap_id, meta_json) VALUES (?, ?) "
          "ON CONFLICT(snap_id) DO UPDATE SET meta_json = excluded.meta_json")
        .BindAll(Blob{id}, text)
        .Run();
  } catch (const std::exception& e) {
    throw Error("writing snapshot_meta", e);
  }
}

// Checks the kind first, so other kinds cost no query. A read error, including a corrupt row, is
// swallowed. An empty map leaves the payload untouched, so a null payload stays null. A non-object
// payload is left as it is. Side keys win: payload gateVerdict "review" with side "pass" yields
// "pass".
void OverlayOn(core::sqlite::Database& db, Node& node) {
  if (!HasSideMeta(node.Kind)) return;
  nlohmann::json meta;
  try {
    meta = GetSnapshotMetaOn(db, node.ID);
  } catch (const std::exception&) {
    return;  // the node is still good as stored
  }
  if (meta.empty()) return;
  if (node.Payload.is_null()) node.Payload = nlohmann::json::object();
  if (!node.Payload.is_object()) return;
  for (const auto& [key, value] : meta.items()) node.Payload[key] = value;
}

}  // namespace detail

nlohmann::json GetSnapshotMeta(DB& db, std::string_view id) {
  Conn conn = db.Lease();
  return detail::GetSnapshotMetaOn(*conn, id);
}

nlohmann::json GetSnapshotMeta(Tx& tx, std::string_view id) { return detail::GetSnapshotMetaOn(tx.SQL(), id); }

// The read and the write share one transaction, which lets concurrent merges of different keys all
// survive; Commit runs only if the merge did not throw.
void MergeSnapshotMeta(DB& db, std::string_view id, const nlohmann::json& patch) {
  Tx tx = db.BeginTx();
  detail::MergeSnapshotMetaOn(tx.SQL(), id, patch);
  tx.Commit();
}

// The caller's transaction decides when the merge becomes visible.
void MergeSnapshotMeta(Tx& tx, std::string_view id, const nlohmann::json& patch) {
  detail::MergeSnapshotMetaOn(tx.SQL(), id, patch);
}

bool HasSideMeta(std::string_view kind) {
  return kind == core::graph::KindSnapshot || kind == core::graph::KindFinding || kind == core::graph::KindVornMemory;
}

// The kind is checked before leasing, so nodes without a side map take no connection.
void OverlaySnapshotMeta(DB& db, Node& node) {
  if (!HasSideMeta(node.Kind)) return;
  Conn conn = db.Lease();
  detail::OverlayOn(*conn, node);
}

// No kind check here; OverlayOn does it.
void OverlaySnapshotMeta(Tx& tx, Node& node) { detail::OverlayOn(tx.SQL(), node); }

namespace {

// Accepts only ASCII letters, digits and underscores, and rejects the empty string; that is what
// lets SnapshotsByStatus format the key into SQL text.
bool IsIdentifier(std::string_view key) {
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A quoted string as Go's %q writes it, for the key in the refusal.
std::string Quote(std::string_view s) {
  // For example, a tab becomes \x09 and a double quote becomes \"; bytes of 0x80 and above pass
  // through unchanged.
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<Node> SnapshotsByStatus(DB& db, std::string_view key, const std::vector<std::string>& values) {
  std::vector<Node> nodes;
  // Returns before the key is checked or a connection is leased, so empty values never fail.
  if (values.empty()) return nodes;
  if (!IsIdentifier(key)) throw Error(fmt::format("snapshots by status: key {} is not an identifier", Quote(key)));
  // The key is an identifier, so it can stand in the JSON path literally. The
  // kind is spelled literally too: the partial index on gateVerdict is used
  // only when the query's WHERE implies the index's.
  const std::string path = fmt::format("'$.{}'", key);
  Conn conn = db.Lease();
  std::set<std::string> seen;

  {
    // Held in an optional so it can be prepared inside the try and stepped outside it.
    std::optional<core::sqlite::Statement> st;
    try {
      st.emplace(conn->Prepare(fmt::format(
          "SELECT id, payload, created_at FROM nodes WHERE kind = 'Snapshot' AND json_extract(payload, {}) = ?",
          path)));
    } catch (const std::exception& e) {
      throw Error("querying snapshots by status", e);
    }
    // One prepared statement serves every value: Reset, then rebind, then step.
    for (const auto& value : values) {
      st->Reset();
      st->Bind(1, value);
      while (st->Step()) {
        std::string id = st->Text(0);
        // `seen` skips ids already found under an earlier value, and later removes side-map hits
        // that this phase already returned.
        if (!seen.insert(id).second) continue;
        Node node;
        node.ID = std::move(id);
        node.Kind = std::string(core::graph::KindSnapshot);
        node.Payload = DecodePayload(st->TextView(1));
        node.CreatedAt = st->Int(2);
        nodes.push_back(std::move(node));
      }
    }
  }
  // Overlaid before the side query, so a candidate carries its current side value: stored "review"
  // with side "pass" comes back as "pass".
  for (auto& node : nodes) detail::OverlayOn(*conn, node);

  std::vector<std::string> side_ids;
  {
    // For three values this builds "?, ?, ?".
    std::string placeholders;
    for (size_t i = 0; i < values.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
    std::optional<core::sqlite::Statement> st;
    try {
      // This query does not filter by kind, so side rows of findings, or of ids with no node, also
      // match; the loop below drops them.
      st.emplace(conn->Prepare(fmt::format(
          "SELECT snap_id FROM snapshot_meta WHERE json_extract(meta_json, {}) IN ({})", path, placeholders)));
      for (size_t i = 0; i < values.size(); ++i) st->Bind(static_cast<int>(i + 1), values[i]);
    } catch (const std::exception& e) {
      throw Error("querying snapshot_meta by status", e);
    }
    while (st->Step()) {
      std::string id = st->Text(0);
      if (seen.insert(id).second) side_ids.push_back(std::move(id));
    }
  }
  for (const auto& id : side_ids) {
    auto node = detail::GetNodeOn(*conn, id);
    // A missing node or one of another kind is dropped.
    if (node && node->Kind == core::graph::KindSnapshot) nodes.push_back(std::move(*node));
  }

  // Newest first by created_at; stable, so ties keep the order in which they were found.
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const Node& a, const Node& b) { return a.CreatedAt > b.CreatedAt; });
  return nodes;
}

}  // namespace zov::engine::graph
