/*
 * Stores and reads graph nodes in the nodes table, keyed by their content address or, for three
 * kinds, by a chosen identifier. Inserts encode the payload canonically and stamp the current
 * time. Reads go through one prepared statement per connection or transaction and lay the snapshot
 * side map over the decoded payload. UpdateNodePayload reads the kind first and rewrites a payload
 * only while the identifier still matches: for Snapshot nodes it moves status and then decoration
 * keys to the side map until the remainder hashes to the ID, and refuses otherwise.
 */
#include "engine/graph/nodes.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/cas/cas.h"
#include "engine/graph/detail.h"
#include "engine/graph/payload.h"
#include "engine/graph/snapshot_meta.h"

namespace zov::engine::graph {

using core::sqlite::Blob;
namespace cas = core::cas;

namespace {

// Snapshot keys that may leave the payload for the side map: review status
// and the paths purge removed (purge.h) first, then the gate's and
// orchestrator's decorations.
constexpr std::array<std::string_view, 4> pureStatusKeys = {"dismissed", "approvedAt", "dismissedAt",
                                                             "purgedPaths"};
// Keys moved out only when removing the status keys alone does not restore the hash. No key
// appears in both arrays, so the two Splits never write the same key into side.
constexpr std::array<std::string_view, 10> decorationKeys = {
    "gateVerdict",    "gateBlastRadius", "gateReasons",       "gateTouches",        "gateRenameResiduals",
    "targetSnapshot", "integratedFrom",  "orchestratorAgent", "acceptanceCriteria", "completenessSummary"};

template <size_t N>
bool In(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Moves the members of map whose keys are in keys into side.
template <size_t N>
nlohmann::json Split(const nlohmann::json& map, const std::array<std::string_view, N>& keys, nlohmann::json& side) {
  nlohmann::json rest = nlohmann::json::object();
  // A payload that is not an object is returned unchanged and adds nothing to side.
  if (!map.is_object()) return map;
  for (const auto& [key, value] : map.items()) {
    if (In(keys, key)) {
      side[key] = value;
    } else {
      rest[key] = value;
    }
  }
  return rest;
}

// Whether NodeID(kind, payload) is id; a payload without an identifier
// counts as a mismatch.
bool Hashes(std::string_view kind, const nlohmann::json& payload, std::string_view id) {
  // Any exception from NodeID counts as a mismatch, so the caller moves on to its next attempt or
  // to its refusal.
  try {
    return cas::NodeID(kind, payload) == id;
  } catch (const std::exception&) {
    return false;
  }
}

// A plain INSERT, unlike InsertNode: an existing ID raises a constraint error, reported as
// "inserting <what>: ...". The statement is prepared anew on each call.
void InsertChosen(Tx& tx, std::string_view kind, std::string_view what, std::string_view id,
                  const nlohmann::json& payload) {
  std::string text = EncodePayload(payload);
  try {
    tx.SQL()
        .Prepare("INSERT INTO nodes (id, kind, payload, created_at) VALUES (?, ?, ?, ?)")
        .BindAll(Blob{id}, kind, text, cas::NowMs())
        .Run();
  } catch (const std::exception& e) {
    throw Error(fmt::format("inserting {}", what), e);
  }
}

// Writes text as the payload of id; "node not found" when no row changed.
void StorePayload(core::sqlite::Database& db, std::string_view id, const nlohmann::json& payload) {
  std::string text = EncodePayload(payload);
  try {
    db.Prepare("UPDATE nodes SET payload = ? WHERE id = ?").BindAll(text, Blob{id}).Run();
  } catch (const std::exception& e) {
    throw Error("updating node", e);
  }
  // Changes() counts the rows changed by the last statement; 0 means no row has this ID.
  if (db.Changes() == 0) throw Error("node not found");
}

}  // namespace

// INSERT OR IGNORE keeps the first row, so inserting the same content again returns the same ID
// and keeps the original created_at. The payload is encoded before the statement runs, so an
// encoding error surfaces before any write.
std::string InsertNode(Tx& tx, std::string_view kind, const nlohmann::json& payload) {
  std::string id;
  try {
    id = cas::NodeID(kind, payload);
  } catch (const std::exception& e) {
    throw Error("computing node ID", e);
  }
  std::string text = EncodePayload(payload);
  try {
    tx.Cached("INSERT OR IGNORE INTO nodes (id, kind, payload, created_at) VALUES (?, ?, ?, ?)")
        .BindAll(Blob{id}, kind, text, cas::NowMs())
        .Run();
  } catch (const std::exception& e) {
    throw Error("inserting node", e);
  }
  return id;
}

// The transaction is committed only when InsertNode returns normally.
std::string InsertNodeDirect(DB& db, std::string_view kind, const nlohmann::json& payload) {
  Tx tx = db.BeginTx();
  std::string id = InsertNode(tx, kind, payload);
  tx.Commit();
  return id;
}

void InsertWorkspace(Tx& tx, std::string_view id, const nlohmann::json& payload) {
  InsertChosen(tx, core::graph::KindWorkspace, "workspace", id, payload);
}

void InsertReview(Tx& tx, std::string_view id, const nlohmann::json& payload) {
  InsertChosen(tx, core::graph::KindReview, "review", id, payload);
}

void InsertReviewComment(Tx& tx, std::string_view id, const nlohmann::json& payload) {
  InsertChosen(tx, core::graph::KindReviewComment, "review comment", id, payload);
}

namespace {

constexpr std::string_view kGetNodeSQL = "SELECT kind, payload, created_at FROM nodes WHERE id = ?";

std::optional<Node> GetNodeCached(core::sqlite::Database& db, core::sqlite::Statement& st, std::string_view id);

}  // namespace

namespace detail {

// Prepares a fresh statement on every call, unlike GetNode, which reuses the statement cached on
// the connection or transaction.
std::optional<Node> GetNodeOn(core::sqlite::Database& db, std::string_view id) {
  auto st = [&] {
    try {
      return db.Prepare(kGetNodeSQL);
    } catch (const std::exception& e) {
      throw Error("querying node", e);
    }
  }();
  return GetNodeCached(db, st, id);
}

bool HasNodeOn(core::sqlite::Database& db, std::string_view id) {
  try {
    auto st = db.Prepare("SELECT COUNT(*) FROM nodes WHERE id = ?");
    st.Bind(1, Blob{id});
    // No row and a zero count both give false.
    return st.Step() && st.Int(0) > 0;
  } catch (const std::exception& e) {
    throw Error("checking node", e);
  }
}

}  // namespace detail

namespace {

// The hot read of every analysis and comparison: one statement prepared
// per connection, reset at once so no read stays open in the pool.
std::optional<Node> GetNodeCached(core::sqlite::Database& db, core::sqlite::Statement& st, std::string_view id) {
  Node node;
  std::string text;
  try {
    // The guard resets the statement on every exit path (a row, no row, or an exception), so the
    // pooled statement never keeps a read open.
    struct ResetAfter {
      core::sqlite::Statement& st;
      ~ResetAfter() { st.Reset(); }
    } reset{st};
    st.Bind(1, Blob{id});
    if (!st.Step()) return std::nullopt;
    node.Kind = st.Text(0);
    text = st.Text(1);
    node.CreatedAt = st.Int(2);
  } catch (const std::exception& e) {
    throw Error("querying node", e);
  }
  // Decoding and the overlay run after the reset and outside the try, so their own errors pass
  // through without the "querying node" wrapper.
  node.ID = std::string(id);
  node.Payload = DecodePayload(text);
  detail::OverlayOn(db, node);
  return node;
}

}  // namespace

std::optional<Node> GetNode(DB& db, std::string_view id) {
  Conn conn = db.Lease();
  // The cached statement belongs to the leased connection and is used only while conn is in scope.
  core::sqlite::Statement* st = nullptr;
  try {
    st = &conn.Cached(kGetNodeSQL);
  } catch (const std::exception& e) {
    throw Error("querying node", e);
  }
  return GetNodeCached(*conn, *st, id);
}

std::optional<Node> GetNode(Tx& tx, std::string_view id) {
  core::sqlite::Statement* st = nullptr;
  try {
    st = &tx.Cached(kGetNodeSQL);
  } catch (const std::exception& e) {
    throw Error("querying node", e);
  }
  return GetNodeCached(tx.SQL(), *st, id);
}

RawPayload GetNodeRawPayload(DB& db, std::string_view id) {
  try {
    Conn conn = db.Lease();
    auto st = conn->Prepare("SELECT kind, payload FROM nodes WHERE id = ?");
    st.Bind(1, Blob{id});
    // When no row matches, both fields are empty.
    if (!st.Step()) return {};
    return {st.Text(0), st.Text(1)};
  } catch (const std::exception& e) {
    throw Error("querying node", e);
  }
}

bool HasNode(DB& db, std::string_view id) {
  Conn conn = db.Lease();
  return detail::HasNodeOn(*conn, id);
}

bool HasNode(Tx& tx, std::string_view id) { return detail::HasNodeOn(tx.SQL(), id); }

void UpdateNodePayload(DB& db, std::string_view id, const nlohmann::json& payload) {
  // The kind check, the payload rewrite and a Snapshot's side merge happen in
  // one write transaction: keys moved out of the payload cannot be lost
  // between the two writes, and no other writer sees half of it.
  Tx tx = db.BeginTx();
  auto& conn = tx.SQL();

  // Stays empty when no row has the ID; then no check applies and StorePayload reports "node not
  // found".
  std::optional<std::string> kind;
  try {
    auto st = conn.Prepare("SELECT kind FROM nodes WHERE id = ?");
    st.Bind(1, Blob{id});
    if (st.Step()) kind = st.Text(0);
  } catch (const std::exception& e) {
    // Writing without knowing the kind could break a content address.
    throw Error("updating node", e);
  }

  if (kind == core::graph::KindSnapshot) {
    nlohmann::json side = nlohmann::json::object();
    // For example, the original content plus dismissed: true splits into side {dismissed: true}
    // and a base that hashes to id, so the base is stored. If gateVerdict is also added, the base
    // fails the hash and the decoration keys are moved out as well.
    nlohmann::json base = Split(payload, pureStatusKeys, side);
    nlohmann::json stored;
    if (Hashes(*kind, base, id)) {
      stored = std::move(base);
    } else {
      nlohmann::json content = Split(base, decorationKeys, side);
      if (!Hashes(*kind, content, id)) {
        throw Error(fmt::format(
            "refusing in-place payload update of Snapshot {}: would change immutable content (re-mint the node instead)",
            cas::BytesToHex(id)));
      }
      stored = std::move(content);
    }
    StorePayload(conn, id, stored);
    // The side merge runs in the same transaction before the commit, so the keys leave the payload
    // and enter the side map together.
    if (!side.empty()) MergeSnapshotMeta(tx, id, side);
    tx.Commit();
    return;
  }

  // Workspace and Review nodes have chosen IDs, so any payload is accepted for them. A missing
  // kind also skips this check.
  if (kind && *kind != core::graph::KindWorkspace && *kind != core::graph::KindReview) {
    std::optional<std::string> want;
    try {
      want = cas::NodeID(*kind, payload);
    } catch (const std::exception&) {
      // No identifier: the encoding below fails with its own error.
    }
    // Only a computed ID that differs causes a refusal; when NodeID throws, the write goes ahead
    // and the encoding step reports its own error.
    if (want && *want != id) {
      throw Error(fmt::format(
          "refusing in-place payload update of content-addressed {} node {}: would break content-addressing "
          "(id != blake3(payload)); re-mint the node instead",
          *kind, cas::BytesToHex(id)));
    }
  }
  StorePayload(conn, id, payload);
  tx.Commit();
}

}  // namespace zov::engine::graph
