/*
 * Writes and removes rows of the edges table, keyed by source, type and destination, with ids and
 * context bound as blobs and the type as text. The Tx forms run inside the caller's transaction.
 * The Direct forms open a transaction, do the single write and commit, so an exception before
 * Commit leaves nothing written.
 */
#include "engine/graph/edges.h"

#include "core/base/error.h"
#include "core/cas/cas.h"

namespace zov::engine::graph {

using core::sqlite::Blob;

void InsertEdge(Tx& tx, std::string_view src, std::string_view type, std::string_view dst, std::string_view at) {
  try {
    // INSERT OR IGNORE leaves an existing row with the same key untouched, so its first context
    // and created_at are kept.
    auto& st = tx.Cached("INSERT OR IGNORE INTO edges (src, type, dst, at, created_at) VALUES (?, ?, ?, ?, ?)");
    st.BindAll(Blob{src}, type, Blob{dst});
    // An empty context is stored as NULL, not as an empty blob.
    if (at.empty()) {
      st.Bind(4, nullptr);
    } else {
      st.Bind(4, Blob{at});
    }
    st.Bind(5, core::cas::NowMs());
    st.Run();
  } catch (const std::exception& e) {
    throw Error("inserting edge", e);
  }
}

void InsertEdgeDirect(DB& db, std::string_view src, std::string_view type, std::string_view dst,
                      std::string_view at) {
  Tx tx = db.BeginTx();
  InsertEdge(tx, src, type, dst, at);
  tx.Commit();
}

void DeleteEdge(Tx& tx, std::string_view src, std::string_view type, std::string_view dst) {
  tx.SQL().Prepare("DELETE FROM edges WHERE src = ? AND type = ? AND dst = ?").BindAll(Blob{src}, type, Blob{dst}).Run();
}

void DeleteEdgeAt(Tx& tx, std::string_view src, std::string_view type, std::string_view dst, std::string_view at) {
  auto st = tx.SQL().Prepare("DELETE FROM edges WHERE src = ? AND type = ? AND dst = ? AND at = ?");
  st.BindAll(Blob{src}, type, Blob{dst});
  // Empty means no context: bound as NULL, which equals nothing.
  if (at.empty()) {
    st.Bind(4, nullptr);
  } else {
    st.Bind(4, Blob{at});
  }
  st.Run();
}

void DeleteEdgeDirect(DB& db, std::string_view src, std::string_view type, std::string_view dst) {
  Tx tx = db.BeginTx();
  DeleteEdge(tx, src, type, dst);
  tx.Commit();
}

int64_t EdgeCount(DB& db) {
  try {
    Conn conn = db.Lease();
    auto st = conn->Prepare("SELECT COUNT(*) FROM edges");
    // The row is stamped with the current time in milliseconds; a repeated insert that is ignored
    // does not change it.
    st.Step();
    return st.Int(0);
  } catch (const std::exception& e) {
    throw Error("count edges", e);
  }
}

}  // namespace zov::engine::graph
