// The full-text index of file text: the FTS5 table file_text, one row per
// (project, path) holding the file's whole text, beside the graph and
// rebuilt from files or objects whenever needed.
//
//   graph::IndexFilesBatch(db, "repo", {{"src/a.go", text}});
//   auto hits = graph::SearchText(db, "parseConfig", "repo", 20);  // «» marks
//
// The table has no key: writers keep at most one row per (project, path) by
// deleting before inserting. FTS5 columns have no equality index, so rows
// are deleted by rowid, found through the index itself or read once per
// project for a batch.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/graph/db.h"

namespace zov::engine::graph {

// Files above this size are not indexed; a file of exactly this size is.
inline constexpr int64_t FTSMaxFileSize = 1'048'576;

// The lower-case extensions, with their dot, of the files that are indexed.
extern const std::set<std::string, std::less<>> FTSTextExtensions;

// Whether a file of that path and size belongs in the index: the extension
// of the last path element, lower-cased, is in FTSTextExtensions.
bool FTSIndexable(std::string_view path, int64_t size);

struct SearchHit {
  std::string Project;
  std::string Path;
  std::string Snippet;  // up to 8 tokens of the body, matches between « and »
  double Rank = 0;      // bm25: lower is better
  std::string Symbol;   // not set by SearchText
  int Line = 0;         // not set by SearchText
};

// Replaces the row of (project, path) in a transaction of its own.
// Errors: "IndexFile: path required", "IndexFile: delete existing: ...",
// "IndexFile: insert: ...".
void IndexFile(DB& db, std::string_view project, std::string_view path, std::string_view body);
// Replaces the rows of every given path in one transaction; all or nothing.
// An empty map opens no transaction.
void IndexFilesBatch(DB& db, std::string_view project, const std::map<std::string, std::string>& files);
// The replacement step inside a caller's transaction.
void IndexFileTx(Tx& tx, std::string_view project, std::string_view path, std::string_view body);
// The row of a path the caller knows to have none, inside its transaction.
void IndexNewFileTx(Tx& tx, std::string_view project, std::string_view path, std::string_view body);

// The rowids of a project's rows by path, for replacing many rows after one
// read of the project. Kept current by the two calls below.
using FileTextRows = std::unordered_map<std::string, std::vector<int64_t>>;
FileTextRows ListFileTextRows(Tx& tx, std::string_view project);
// Calls f(rowid, path) for each of a project's rows; the path is valid for
// the call only. Reads no file text.
void ForEachFileTextRow(Tx& tx, std::string_view project, const std::function<void(int64_t, std::string_view)>& f);
// IndexFileTx for a project whose rows were read into rows.
void IndexFileTx(Tx& tx, std::string_view project, std::string_view path, std::string_view body, FileTextRows& rows);
// Deletes the rows of path listed in rows.
void RemoveFileTx(Tx& tx, FileTextRows& rows, std::string_view path);

// Row counts; 0 when the query fails.
int64_t FileTextCount(DB& db);
int64_t CountFileTextForProject(DB& db, std::string_view project);
// The paths that have rows for the project.
std::set<std::string> ListFileTextPaths(DB& db, std::string_view project);

// Ranked search with an FTS5 query expression, used as passed; an empty
// project spans all projects. limit <= 0 means 20, at most 200.
// Errors: "SearchText: query required", "SearchText: ...",
// "SearchText scan: ...".
std::vector<SearchHit> SearchText(DB& db, std::string_view query, std::string_view project, int limit);

// Deletes the row(s) of (project, path). Error: "RemoveFile: path required".
void RemoveFile(DB& db, std::string_view project, std::string_view path);
void ClearFileTextForProject(DB& db, std::string_view project);

}  // namespace zov::engine::graph
