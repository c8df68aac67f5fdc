// Keeps the full-text index in step with a captured working tree.
#include <filesystem>
#include <unordered_set>

#include "core/base/lexpath.h"
#include "engine/graph/filetext.h"
#include "engine/graph/objects.h"
#include "engine/snapshot/snapshot.h"

namespace zov::engine::snapshot {

namespace {

// The name of the repository directory that holds the object directory:
// <root>/.zov/objects and <root>/.git/zov/objects both give <root>'s name.
std::string ftsProject(const std::string& objects_dir) {
  std::string abs = objects_dir;
  try {
    abs = std::filesystem::absolute(objects_dir).string();
  } catch (const std::exception&) {
  }
  std::string root = lexpath::Dir(lexpath::Dir(lexpath::Clean(abs)));
  if (lexpath::Base(root) == ".git") root = lexpath::Dir(root);
  return lexpath::Base(root);
}

}  // namespace

// One transaction: the project's rows are read once and replaced or removed
// by rowid, so no other writer can slip a row in between.
void Creator::syncFileText(const std::vector<ftsCandidate>& candidates) {
  const std::string project = ftsProject(db_.ObjectsDir());
  graph::Tx tx = db_.BeginTx();
  graph::FileTextRows rows = graph::ListFileTextRows(tx, project);

  std::unordered_set<std::string_view> current;
  current.reserve(candidates.size());
  for (const auto& c : candidates) {
    current.insert(c.path);
    if (c.content) {
      graph::IndexFileTx(tx, project, c.path, *c.content, rows);
      continue;
    }
    if (rows.count(c.path)) continue;
    std::string body;
    try {
      body = graph::ReadObject(db_, c.digest);
    } catch (const std::exception&) {
      continue;
    }
    if (static_cast<int64_t>(body.size()) > graph::FTSMaxFileSize) continue;
    graph::IndexFileTx(tx, project, c.path, body, rows);
  }

  std::vector<std::string> stale;
  for (const auto& [path, ids] : rows) {
    if (!current.count(path)) stale.push_back(path);
  }
  for (const auto& path : stale) graph::RemoveFileTx(tx, rows, path);
  tx.Commit();
}

}  // namespace zov::engine::snapshot
