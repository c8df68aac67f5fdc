// Rows of authorship_ranges: which lines of a file in a snapshot were
// written by an agent or by a person. Authorship consolidation writes them;
// blame, project statistics and push read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/graph/db.h"

namespace zov::engine::graph {

// One row, without its snapshot. The key is (snapshot, FilePath, StartLine).
struct AuthorshipRange {
  std::string FilePath;
  int64_t StartLine = 0;
  int64_t EndLine = 0;
  std::string AuthorType;
  std::string Agent;
  std::string Model;
  std::string SessionID;
  int64_t CreatedAt = 0;  // Unix ms

  bool operator==(const AuthorshipRange&) const = default;
};

// Inserts the row, replacing one of the same key. SQLite's errors unwrapped.
void InsertAuthorshipRange(Tx& tx, std::string_view snapshot_id, const AuthorshipRange& range);

// The rows of one file of the snapshot, by start line.
std::vector<AuthorshipRange> GetAuthorshipRanges(DB& db, std::string_view snapshot_id, std::string_view file_path);

// All rows of the snapshot, by file path, then start line.
std::vector<AuthorshipRange> GetAllAuthorshipRanges(DB& db, std::string_view snapshot_id);

}  // namespace zov::engine::graph
