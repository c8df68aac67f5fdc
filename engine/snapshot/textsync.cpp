// Keeps the full-text index in step with a captured working tree.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/base/lexpath.h"
#include "engine/graph/filetext.h"
#include "engine/graph/objects.h"
#include "engine/snapshot/snapshot.h"
#include "engine/snapshot/textsync.h"

namespace zov::engine::snapshot {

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

bool textIndexInStep(const std::vector<std::string_view>& candidates, bool any_content,
                     const std::vector<std::string_view>& indexed) {
  if (any_content || candidates.size() != indexed.size()) return false;
  std::vector<std::string_view> sorted = candidates;
  if (!std::is_sorted(sorted.begin(), sorted.end())) std::sort(sorted.begin(), sorted.end());
  return sorted == indexed;
}

// In the snapshot's transaction: the project's rows are read once and
// replaced or removed by rowid, so no other writer can slip a row in
// between. The rows and the candidates are compared as sorted lists; only
// paths that change get an entry in the row map the index calls keep
// current, so a capture that changes nothing builds no map of every path.
void Creator::syncFileText(graph::Tx& tx, const std::vector<ftsCandidate>& candidates) {
  const std::string project = ftsProject(db_.ObjectsDir());

  struct Held {
    std::string_view path;
    int64_t rowid;
  };
  std::vector<Held> held;
  std::deque<std::string> path_bytes;  // blocks that never move, viewed by held
  graph::ForEachFileTextRow(tx, project, [&](int64_t rowid, std::string_view path) {
    if (path_bytes.empty() || path_bytes.back().size() + path.size() > path_bytes.back().capacity()) {
      path_bytes.emplace_back().reserve(std::max<size_t>(path.size(), 1 << 16));
    }
    std::string& block = path_bytes.back();
    size_t at = block.size();
    block.append(path);
    held.push_back({std::string_view(block.data() + at, path.size()), rowid});
  });
  auto by_path = [](const Held& a, const Held& b) { return a.path < b.path; };
  std::stable_sort(held.begin(), held.end(), by_path);
  auto rows_of = [&](std::string_view path) {
    auto lo = std::lower_bound(held.begin(), held.end(), Held{path, 0}, by_path);
    auto hi = lo;
    while (hi != held.end() && hi->path == path) ++hi;
    return std::make_pair(lo, hi);
  };

  graph::FileTextRows rows;  // entries only for the paths written below
  auto enter = [&](std::string_view path) {
    std::string key(path);
    if (rows.count(key)) return;
    auto [lo, hi] = rows_of(path);
    if (lo == hi) return;
    auto& ids = rows[key];
    for (auto it = lo; it != hi; ++it) ids.push_back(it->rowid);
  };

  std::vector<std::string_view> current;
  current.reserve(candidates.size());
  for (const auto& c : candidates) {
    current.push_back(c.path);
    if (c.content) {
      // A capture's paths are distinct: one without rows gets its first.
      if (auto [lo, hi] = rows_of(c.path); lo == hi) {
        graph::IndexNewFileTx(tx, project, c.path, *c.content);
        continue;
      }
      enter(c.path);
      graph::IndexFileTx(tx, project, c.path, *c.content, rows);
      continue;
    }
    if (auto [lo, hi] = rows_of(c.path); lo != hi || rows.count(std::string(c.path))) continue;
    std::string body;
    try {
      body = graph::ReadObject(db_, c.digest);
    } catch (const std::exception&) {
      continue;
    }
    if (static_cast<int64_t>(body.size()) > graph::FTSMaxFileSize) continue;
    graph::IndexFileTx(tx, project, c.path, body, rows);
  }

  // Rows whose path is no candidate's: both lists sorted, one walk.
  std::sort(current.begin(), current.end());
  auto cur = current.begin();
  for (auto it = held.begin(); it != held.end();) {
    std::string_view path = it->path;
    while (it != held.end() && it->path == path) ++it;
    while (cur != current.end() && *cur < path) ++cur;
    if (cur != current.end() && *cur == path) continue;
    enter(path);
    graph::RemoveFileTx(tx, rows, path);
  }
}

}  // namespace zov::engine::snapshot
