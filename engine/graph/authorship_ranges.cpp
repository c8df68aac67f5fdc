/*
 * Stores and reads the authorship rows of a snapshot. Inserts run inside the caller's transaction;
 * reads lease a pooled connection and share one column list and one row decoder. Every statement
 * binds the snapshot id as a blob.
 */
#include "engine/graph/authorship_ranges.h"

namespace zov::engine::graph {

using core::sqlite::Blob;

namespace {

// ReadRanges reads these columns by position, so a column added here must go at the same index
// there.
constexpr std::string_view kColumns =
    "SELECT file_path, start_line, end_line, author_type, agent, model, session_id, created_at "
    "FROM authorship_ranges WHERE snapshot_id = ?";

// Steps until the statement runs out of rows; a snapshot or file without rows gives an empty
// vector.
std::vector<AuthorshipRange> ReadRanges(core::sqlite::Statement& st) {
  std::vector<AuthorshipRange> out;
  while (st.Step()) {
    out.push_back({.FilePath = st.Text(0),
                   .StartLine = st.Int(1),
                   .EndLine = st.Int(2),
                   .AuthorType = st.Text(3),
                   .Agent = st.Text(4),
                   .Model = st.Text(5),
                   .SessionID = st.Text(6),
                   .CreatedAt = st.Int(7)});
  }
  return out;
}

}  // namespace

void InsertAuthorshipRange(Tx& tx, std::string_view snapshot_id, const AuthorshipRange& r) {
  // With OR REPLACE, a row that collides with an existing key overwrites it instead of failing.
  tx.SQL()
      .Prepare(
          "INSERT OR REPLACE INTO authorship_ranges (snapshot_id, file_path, start_line, end_line, author_type, "
          "agent, model, session_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .BindAll(Blob{snapshot_id}, r.FilePath, r.StartLine, r.EndLine, r.AuthorType, r.Agent, r.Model, r.SessionID,
               r.CreatedAt)
      .Run();
}

std::vector<AuthorshipRange> GetAuthorshipRanges(DB& db, std::string_view snapshot_id, std::string_view file_path) {
  Conn conn = db.Lease();
  // The file filter follows the snapshot filter, so the binds go snapshot first, then path.
  auto st = conn->Prepare(std::string(kColumns) + " AND file_path = ? ORDER BY start_line");
  st.BindAll(Blob{snapshot_id}, file_path);
  return ReadRanges(st);
}

std::vector<AuthorshipRange> GetAllAuthorshipRanges(DB& db, std::string_view snapshot_id) {
  Conn conn = db.Lease();
  auto st = conn->Prepare(std::string(kColumns) + " ORDER BY file_path, start_line");
  st.BindAll(Blob{snapshot_id});
  return ReadRanges(st);
}

}  // namespace zov::engine::graph
