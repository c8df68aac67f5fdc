// The working-tree status: which files on disk were added, modified or
// deleted since a baseline snapshot, and its three printed forms (path lines,
// JSON, and the report of the status command).
//
//   WriteOutputFull(std::cout, result, &semantic, nullptr, FormatDefault);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/detect/change.h"
#include "engine/dirio/dirio.h"
#include "engine/drift/report.h"
#include "engine/graph/db.h"

namespace zov::engine::status {

// Input of Compute.
struct Options {
  std::string Dir;      // directory to scan; empty means "."
  std::string Against;  // baseline as a ref-resolver text; empty: the latest snapshot
  bool UseCache = false;
  std::string CacheDir;  // root whose data directory holds the digest cache; empty: Dir
};

struct SemanticOptions {
  std::string Dir;  // empty means "."
};

struct Result {
  std::string BaselineID;   // identifier bytes; empty when there is none
  std::string BaselineRef;  // the Against text, or "snap.latest"; empty when there is none
  std::vector<std::string> Added;     // sorted; every file when there is no baseline
  std::vector<std::string> Modified;  // sorted
  std::vector<std::string> Deleted;   // sorted
  bool NoBaseline = false;
};

struct SemanticResult {
  std::vector<core::detect::ChangeType> ChangeTypes;  // in the detector's order
  std::map<std::string, int> CategoryCounts;
  int AffectedFiles = 0;
};

enum OutputFormat { FormatDefault = 0, FormatNameOnly = 1, FormatJSON = 2 };

// The files under dir with the ignore rules applied. With a cache root, a
// file whose size and modification time equal its row in the file-digest
// cache of that root's data directory is not read (it carries the cached
// digest instead of its content), and the digests of the files read are
// stored for next time (only for files last written safely before the scan,
// so an edit in the same clock tick cannot hide). A cache that cannot be
// opened only costs reading. Errors are those of dirio::OpenDirectory.
std::unique_ptr<dirio::DirectorySource> ScanDirectory(const std::string& dir,
                                                      const std::optional<std::string>& cache_root);

// A scanned file's digest: the cached one, else BLAKE3 of its content.
std::string FileDigest(const filesource::FileInfo& f);

// Path -> content digest of the snapshot's File nodes (the destinations of
// its HAS_FILE edges that exist), read in one query. Errors are the store's.
std::unordered_map<std::string, std::string> SnapshotFileDigests(graph::DB& db, std::string_view snapshot_id);
// The same pairs one at a time, in no particular order; a path may come
// more than once. Errors are the store's.
void ForEachSnapshotFile(graph::DB& db, std::string_view snapshot_id,
                         const std::function<void(std::string_view path, std::string_view digest)>& visit);

// A scanned tree against a snapshot, by content digest.
struct TreeChanges {
  std::vector<std::string> Added;     // sorted
  std::vector<std::string> Modified;  // sorted
  std::vector<std::string> Deleted;   // sorted
  std::unordered_map<std::string, std::string> BaseDigests;  // the snapshot's digests of Modified and Deleted
};
// Errors are the store's.
TreeChanges CompareTree(graph::DB& db, std::string_view snapshot_id, const dirio::DirectorySource& source);

// Compares the files under Options.Dir with the baseline snapshot by content
// digest. Errors: "opening directory: ...", "resolving baseline '<text>':
// ...", "getting snapshot files: ...".
Result Compute(graph::DB& db, const Options& options);

// Runs the change detector over every modified file whose baseline object
// can be read; unreadable or unparsable files are left out.
SemanticResult AnalyzeSemantic(graph::DB& db, const Result& r, const SemanticOptions& options);

// The JSON form: baseline, baselineRef, noBaseline, added, modified,
// deleted, summary, semantic, drift, in that order.
nlohmann::ordered_json JSONOutput(const Result& r, const SemanticResult* semantic, const drift::Report* drift);

// Writes the chosen form. Only the JSON form can fail: it throws when the
// stream reports an error.
void WriteOutputFull(std::ostream& out, const Result& r, const SemanticResult* semantic, const drift::Report* drift,
                     OutputFormat format);

// "No semantic changes detected", or the count line and one line per category.
std::string FormatSemanticSummary(const SemanticResult& s);

// The first 12 hex digits of the baseline, named by its reference unless
// that is a selector beginning with "@".
std::string FormatBaselineRef(const Result& r);

}  // namespace zov::engine::status
