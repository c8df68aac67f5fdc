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
  std::string digest;             // the payload's content digest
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

// How a pass applies the import, test and call rules. Analyze runs with the
// defaults; AnalyzeCalls with separateCallPass().
struct analysisRules {
  // Non-relative script imports and call bindings that name no package may
  // name a file inside one (@acme/ui/button); the import graph also tries
  // the package's src/ directory.
  bool workspaceSubpaths = false;
  // A failed TESTS write throws "inserting TESTS edge: <cause>" instead of
  // being skipped.
  bool testsWriteErrorsFatal = false;
  // Go calls also target the caller directory's declarations of the name.
  bool goDirDecls = true;
  // A call to a name the caller declares also targets the caller.
  bool selfCalls = true;
  // Ruby calls go by the export index; when false, by import bindings as
  // the other scripting languages do.
  bool rubyCallsByExports = true;
  // Repeated targets of one call site are dropped.
  bool dedupCallTargets = true;

  static analysisRules separateCallPass() {
    return {.workspaceSubpaths = true,
            .testsWriteErrorsFatal = true,
            .goDirDecls = false,
            .selfCalls = false,
            .rubyCallsByExports = false,
            .dedupCallTargets = false};
  }
};

// The analysis steps after parsing, in the order the passes run them.
// Iteration follows the files' order wherever a tie has to be broken (index
// collisions, the last exporter of a name), so a repeated run gives the same
// edges.
langIndices buildLangIndices(const std::vector<fileInfo>& files, const std::vector<pkgJSONInfo>& manifests);
// An entry for every file with parse results.
importGraphMap buildImportGraph(const std::vector<fileInfo>& files, const filesByPathMap& byPath,
                                const langIndices& indices, const analysisRules& rules = {});
// TESTS edges of every test file, in tx; single write failures are ignored
// unless rules say otherwise.
void writeTestsEdges(graph::Tx& tx, std::string_view snapshot_id, const std::vector<fileInfo>& files,
                     const filesByPathMap& byPath, const importGraphMap& importGraph,
                     const analysisRules& rules = {});
// Call-site Symbol nodes and CALLS edges, in tx; single write failures are
// ignored. progress, when given, is called once per collected file, with
// its position from 1, before its calls are resolved.
void writeCallsEdges(graph::Tx& tx, const std::vector<fileInfo>& files, const filesByPathMap& byPath,
                     const importGraphMap& importGraph, const langIndices& indices,
                     const ProgressFunc* progress = nullptr, const analysisRules& rules = {});

}  // namespace zov::engine::snapshot
