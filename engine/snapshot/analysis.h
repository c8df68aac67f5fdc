// The working records of a snapshot's analysis, shared by the collection,
// the import resolution, the test pairing and the call resolution.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/parse/records.h"
#include "engine/graph/db.h"
#include "engine/snapshot/snapshot.h"

namespace zov::engine::snapshot {

// One collected file.
struct fileInfo {
  std::string id;                 // File node identifier (32 bytes)
  std::string path;               // the File payload's path
  std::string lang;               // parser code, after normalizeLang
  std::string content;            // the object's bytes
  bool isTest = false;            // IsTestFile(path)
  std::vector<std::string> exported;  // names the file exports, once parsed
  std::vector<std::string> declared;  // function/method/func names, in parse order
  std::optional<core::parse::ParsedCalls> parsed;  // absent when skipped or unparsable
};

// A package.json found in the snapshot.
struct pkgJSONInfo {
  std::string path;
  std::string content;
};

// Path -> position of the file in the collected list.
using filesByPathMap = std::unordered_map<std::string, size_t>;
// Path of a parsed file -> the paths its imports resolved to, in import order.
using importGraphMap = std::unordered_map<std::string, std::vector<std::string>>;

// The per-language lookup indices, built once per analysis run.
struct langIndices {
  std::unordered_map<std::string, std::vector<std::string>> goPkgIndex;  // directory suffix -> Go files
  std::unordered_map<std::string, std::string> pyIndex;                  // dotted module -> path
  std::unordered_set<std::string> allPaths;
  std::unordered_map<std::string, std::string> rubyConstIndex;  // autoload constant -> path
  std::unordered_map<std::string, std::string> pkgEntryIndex;   // package name -> entry file
  std::vector<std::string> pathList;                            // for Rust glob imports
};

// The analysis steps after parsing, in the order the passes run them.
langIndices buildLangIndices(const std::vector<fileInfo>& files, const std::vector<pkgJSONInfo>& manifests);
importGraphMap buildImportGraph(const std::vector<fileInfo>& files, const filesByPathMap& byPath,
                                const langIndices& indices);
// TESTS edges of every test file, in tx; single write failures are ignored.
void writeTestsEdges(graph::Tx& tx, std::string_view snapshot_id, const std::vector<fileInfo>& files,
                     const filesByPathMap& byPath, const importGraphMap& importGraph);
// Call-site Symbol nodes and CALLS edges, in tx; single write failures are
// ignored. progress, when given, is called once per parsed caller.
void writeCallsEdges(graph::Tx& tx, const std::vector<fileInfo>& files, const filesByPathMap& byPath,
                     const importGraphMap& importGraph, const langIndices& indices,
                     const ProgressFunc* progress = nullptr);

}  // namespace zov::engine::snapshot
