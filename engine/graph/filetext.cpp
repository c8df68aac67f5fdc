/*
 * Maintains the file_text full-text table of (project, path, body) rows and searches it.
 * Reindexing a path deletes its existing rows and inserts one new row. The rows of a path are
 * found in one of two ways: an FTS phrase match on the path plus an exact filter, or, for large
 * batches, a path-to-rowids map that is read once per project and kept current as the batch
 * proceeds. Counts, listings, BM25-ranked search with snippets and removals run on the DB, outside
 * any caller transaction.
 */
#include "engine/graph/filetext.h"

#include <cctype>
#include <optional>

#include "core/base/error.h"
#include "core/base/trim.h"

namespace zov::engine::graph {

// Matched against the lowercased text from the last dot of the final path component onward.
const std::set<std::string, std::less<>> FTSTextExtensions = {
    ".go",   ".py",   ".rs",   ".ts",      ".tsx",  ".js",   ".jsx",  ".mjs",        ".cjs", ".java",
    ".kt",   ".swift", ".c",   ".cc",      ".cpp",  ".cxx",  ".h",    ".hpp",        ".rb",  ".php",
    ".cs",   ".scala", ".ex",  ".exs",     ".erl",  ".clj",  ".hs",   ".sh",         ".bash", ".zsh",
    ".fish", ".yaml", ".yml",  ".toml",    ".json", ".md",   ".mdx",  ".rst",        ".txt", ".html",
    ".htm",  ".css",  ".scss", ".sass",    ".sql",  ".graphql", ".proto", ".dockerfile", ".tf", ".tfvars",
};

namespace {

// From this many entries on, a batch reads the project's rows once instead
// of looking each path up through the index (a lookup costs about 1/250 of
// a read of 20,000 rows).
constexpr size_t kReadRowsBatch = 256;

constexpr std::string_view kInsert = "INSERT INTO file_text (project, path, body) VALUES (?, ?, ?)";
constexpr std::string_view kDeleteRow = "DELETE FROM file_text WHERE rowid = ?";

// A phrase query on the path column that every row of exactly this path
// matches, so the index finds the candidates; empty when the path may have
// no tokens at all (then only a scan finds its rows). ASCII letters and
// digits are always token characters of unicode61.
std::string PathMatch(std::string_view path) {
  bool has_token = false;
  for (unsigned char c : path) {
    if (std::isalnum(c)) {
      has_token = true;
      break;
    }
  }
  if (!has_token) return "";
  std::string q = "path : \"";
  for (char c : path) {
    // A double quote inside an FTS5 string is written twice: a"b.go becomes path : "a""b.go".
    if (c == '"') q += '"';
    q += c;
  }
  q += '"';
  return q;
}

// The rowids of (project, path).
std::vector<int64_t> FindRows(Tx& tx, std::string_view project, std::string_view path) {
  std::vector<int64_t> out;
  std::string match = PathMatch(path);
  // The MATCH narrows the candidates through the index. The project and exact-path filters then
  // drop rows whose path only shares the phrase's tokens, such as a-b.go when looking for a/b.go.
  auto& st = match.empty()
                 ? tx.Cached("SELECT rowid FROM file_text WHERE project = ? AND path = ?").BindAll(project, path)
                 : tx.Cached("SELECT rowid FROM file_text WHERE file_text MATCH ? AND project = ? AND path = ?")
                       .BindAll(match, project, path);
  while (st.Step()) out.push_back(st.Int(0));
  return out;
}

void CheckPath(std::string_view path) {
  if (path.empty()) throw Error("IndexFile: path required");
}

void DeleteRows(Tx& tx, const std::vector<int64_t>& rowids) {
  for (int64_t id : rowids) tx.Cached(kDeleteRow).BindAll(id).Run();
}

int64_t Insert(Tx& tx, std::string_view project, std::string_view path, std::string_view body) {
  try {
    tx.Cached(kInsert).BindAll(project, path, body).Run();
    // The new row's id is returned so that a batch's path map can point at it.
    return tx.SQL().LastInsertRowID();
  } catch (const std::exception& e) {
    throw Error("IndexFile: insert", e);
  }
}

}  // namespace

bool FTSIndexable(std::string_view path, int64_t size) {
  if (size > FTSMaxFileSize) return false;
  size_t dot = std::string_view::npos;
  // Walks back from the end; reaching a slash first means the last component has no dot, so
  // dir.d/Makefile is not indexable.
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '/') break;
    if (path[i] == '.') {
      dot = i;
      break;
    }
  }
  if (dot == std::string_view::npos) return false;
  std::string ext(path.substr(dot));
  // Lowercased so that a.GO matches .go.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return FTSTextExtensions.count(ext) > 0;
}

void IndexFileTx(Tx& tx, std::string_view project, std::string_view path, std::string_view body) {
  CheckPath(path);
  try {
    DeleteRows(tx, FindRows(tx, project, path));
  } catch (const std::exception& e) {
    throw Error("IndexFile: delete existing", e);
  }
  Insert(tx, project, path, body);
}

void IndexNewFileTx(Tx& tx, std::string_view project, std::string_view path, std::string_view body) {
  CheckPath(path);
  Insert(tx, project, path, body);
}

void IndexFileTx(Tx& tx, std::string_view project, std::string_view path, std::string_view body,
                 FileTextRows& rows) {
  CheckPath(path);
  auto it = rows.find(std::string(path));
  if (it != rows.end()) {
    try {
      DeleteRows(tx, it->second);
    } catch (const std::exception& e) {
      throw Error("IndexFile: delete existing", e);
    }
  }
  int64_t id = Insert(tx, project, path, body);
  // The map entry ends up holding only the new row, so the map still matches the table for later
  // paths in the batch.
  if (it == rows.end()) it = rows.emplace(std::string(path), std::vector<int64_t>{}).first;
  it->second.assign(1, id);
}

void ForEachFileTextRow(Tx& tx, std::string_view project, const std::function<void(int64_t, std::string_view)>& f) {
  // A scan of the FTS table reads every row's text as well; its content
  // table (columns c0 project, c1 path, c2 body) gives the two columns
  // alone. A table without one (made with other options) is scanned.
  std::optional<Rows> r;
  try {
    r.emplace(tx.Query("SELECT id, c1 FROM file_text_content WHERE c0 = ?", project));
  } catch (const std::exception&) {
    r.emplace(tx.Query("SELECT rowid, path FROM file_text WHERE project = ?", project));
  }
  while (r->Next()) f(r->Int(0), r->TextView(1));
}

FileTextRows ListFileTextRows(Tx& tx, std::string_view project) {
  FileTextRows rows;
  // A path with several rows collects all of their rowids, so a reindex removes every one.
  ForEachFileTextRow(tx, project, [&](int64_t rowid, std::string_view path) { rows[std::string(path)].push_back(rowid); });
  return rows;
}

void RemoveFileTx(Tx& tx, FileTextRows& rows, std::string_view path) {
  auto it = rows.find(std::string(path));
  // Paths missing from the map have no rows and are left alone.
  if (it == rows.end()) return;
  DeleteRows(tx, it->second);
  rows.erase(it);
}

void IndexFile(DB& db, std::string_view project, std::string_view path, std::string_view body) {
  // The path is checked before the transaction opens, so an empty path starts no write.
  CheckPath(path);
  Tx tx = db.BeginTx();
  IndexFileTx(tx, project, path, body);
  tx.Commit();
}

void IndexFilesBatch(DB& db, std::string_view project, const std::map<std::string, std::string>& files) {
  if (files.empty()) return;
  // Every path is checked first, so a single empty path fails the whole batch before any write.
  for (const auto& [path, body] : files) CheckPath(path);
  Tx tx = db.BeginTx();
  // Below 256 files, each path is looked up on its own; at 256 or more, the project's rows are
  // read once into a map.
  if (files.size() < kReadRowsBatch) {
    for (const auto& [path, body] : files) IndexFileTx(tx, project, path, body);
  } else {
    FileTextRows rows;
    try {
      rows = ListFileTextRows(tx, project);
    } catch (const std::exception& e) {
      // A failure to list the rows reuses the "delete existing" error prefix.
      throw Error("IndexFile: delete existing", e);
    }
    for (const auto& [path, body] : files) IndexFileTx(tx, project, path, body, rows);
  }
  // Everything commits together; an exception before this point leaves the Tx to end uncommitted.
  tx.Commit();
}

int64_t FileTextCount(DB& db) {
  try {
    auto row = db.QueryRow("SELECT COUNT(*) FROM file_text");
    return row ? row->Int(0) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int64_t CountFileTextForProject(DB& db, std::string_view project) {
  try {
    auto row = db.QueryRow("SELECT COUNT(*) FROM file_text WHERE project = ?", project);
    return row ? row->Int(0) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

std::set<std::string> ListFileTextPaths(DB& db, std::string_view project) {
  std::set<std::string> out;
  Rows r = db.Query("SELECT path FROM file_text WHERE project = ?", project);
  while (r.Next()) out.insert(r.Text(0));
  return out;
}

std::vector<SearchHit> SearchText(DB& db, std::string_view query, std::string_view project, int limit) {
  if (TrimSpace(query).empty()) throw Error("SearchText: query required");
  // The limit is clamped to 1..200, with 20 used for non-positive values: 0 gives 20 and 500 gives
  // 200.
  if (limit <= 0) limit = 20;
  if (limit > 200) limit = 200;

  // snippet takes column 2 (body), puts « » around matches and … at cuts, and uses up to 8 tokens.
  // Results sort by the fourth column, bm25, where a lower value is a better match.
  std::string sql =
      "SELECT project, path, snippet(file_text, 2, '«', '»', '…', 8), bm25(file_text) FROM file_text "
      "WHERE file_text MATCH ?";
  // An empty project searches every project; otherwise the project is bound before the limit.
  if (!project.empty()) sql += " AND project = ?";
  sql += " ORDER BY 4 LIMIT ?";

  std::optional<Rows> rows;
  bool first = true;
  try {
    rows.emplace(project.empty() ? db.Query(sql, query, limit) : db.Query(sql, query, project, limit));
  } catch (const std::exception& e) {
    throw Error("SearchText", e);
  }
  std::vector<SearchHit> hits;
  for (;;) {
    bool more = false;
    if (first) {
      // FTS5 reports a bad query expression on the first step.
      try {
        more = rows->Next();
      } catch (const std::exception& e) {
        throw Error("SearchText", e);
      }
      first = false;
    } else {
      more = rows->Next();
    }
    if (!more) break;
    SearchHit hit;
    hit.Project = rows->Text(0);
    hit.Path = rows->Text(1);
    hit.Snippet = rows->Text(2);
    hit.Rank = rows->Double(3);
    hits.push_back(std::move(hit));
  }
  return hits;
}

void RemoveFile(DB& db, std::string_view project, std::string_view path) {
  if (path.empty()) throw Error("RemoveFile: path required");
  std::string match = PathMatch(path);
  // Paths with no ASCII letter or digit are deleted by a plain scan; other paths go through the
  // phrase match and exact filter, as in FindRows.
  if (match.empty()) {
    db.Exec("DELETE FROM file_text WHERE project = ? AND path = ?", project, path);
  } else {
    db.Exec(
        "DELETE FROM file_text WHERE rowid IN "
        "(SELECT rowid FROM file_text WHERE file_text MATCH ? AND project = ? AND path = ?)",
        match, project, path);
  }
}

void ClearFileTextForProject(DB& db, std::string_view project) {
  db.Exec("DELETE FROM file_text WHERE project = ?", project);
}

}  // namespace zov::engine::graph
