// Snapshots: the immutable record of one tree in the graph store.
//
//   snapshot::Creator creator(db, &matcher);
//   std::string id = creator.CreateSnapshot(source);  // Module, File, Snapshot nodes + edges
//   creator.Analyze(id, nullptr);                     // Symbol nodes, IMPORTS/TESTS/CALLS edges
//   creator.Checkout(id, "/abs/target", /*clean=*/false);
//
// CreateSnapshot is one transaction; the analysis passes commit in batches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph.h"
#include "core/modulematch/modulematch.h"
#include "engine/cache/statcache.h"
#include "engine/filesource/filesource.h"
#include "engine/graph/db.h"
#include "engine/snapshot/parsecache.h"

namespace zov::engine::snapshot {

using core::graph::Node;

// Called with the files handled so far (from 1), the total and the current path.
using ProgressFunc = std::function<void(int done, int total, const std::string& path)>;

struct CheckoutResult {
  int64_t FilesWritten = 0;
  int64_t FilesDeleted = 0;
  int64_t FilesSkipped = 0;
  std::string TargetDir;  // exactly as passed in
};

class Creator {
 public:
  // matcher may be null: no Module nodes and no CONTAINS edges then. Both
  // must outlive the Creator.
  Creator(graph::DB& db, const core::modulematch::Matcher* matcher);
  ~Creator();

  // When set, CreateSnapshot leaves the full-text index alone.
  bool SkipTextIndex = false;
  // The stat cache the source consulted, when any: a vouched-for file that
  // has to be read again and no longer matches its entry gets it refreshed.
  cache::StatCache* Cache = nullptr;
  // When set, Analyze takes parse results of contents it has met before
  // from here and adds the ones it parses.
  ParseCache* Parses = nullptr;

  // The snapshot identifier (32 bytes). Nodes, edges and objects in one
  // transaction; then, for a directory source, the text index follows the
  // tree (a failure there is only a warning on stderr). A vouched-for file
  // whose object is missing is read again and stored as it is now. Throws
  // zov::Error.
  std::string CreateSnapshot(const filesource::FileSource& source);

  // Reads what the next CreateSnapshot checks a tree against when the tree
  // repeats the snapshot `expected` (empty: none known): that snapshot's
  // files and the text index's rows, here, and the listing of the object
  // directory on another thread. Meant to run while the tree is walked.
  // CreateSnapshot takes what was read from the database only when no
  // other connection wrote to it in between, and reads afresh otherwise;
  // a failure here only means that it reads afresh.
  void ReadAhead(std::string_view expected);

  // The snapshot's File nodes in HAS_FILE edge order; missing targets skipped.
  std::vector<Node> GetSnapshotFiles(std::string_view snapshot_id);
  // The Symbol nodes defined in the file within the snapshot, or in any
  // snapshot when the snapshot id is empty or has none; each once.
  std::vector<Node> GetSymbolsInFile(std::string_view file_id, std::string_view snapshot_id);

  // The full analysis: symbols, imports, tests and calls. Throws zov::Error.
  void Analyze(std::string_view snapshot_id, const ProgressFunc& progress);
  // The symbol pass alone, in one transaction.
  void AnalyzeSymbols(std::string_view snapshot_id, const ProgressFunc& progress);
  // The call pass alone.
  void AnalyzeCalls(std::string_view snapshot_id, const ProgressFunc& progress);

  // Writes the snapshot's files under target_dir (absolute); with clean,
  // removes script files the snapshot does not hold. Paths that leave the
  // target, and links or directories where a file belongs, are refused.
  // Throws zov::Error.
  CheckoutResult Checkout(std::string_view snapshot_id, const std::string& target_dir, bool clean);

  graph::DB& DB() { return db_; }
  const core::modulematch::Matcher* Matcher() const { return matcher_; }

 private:
  // A file of a capture bound for the full-text index; content is absent
  // when the stat cache vouched for it unread. Views into the capture's
  // records and buffers.
  struct ftsCandidate {
    std::string_view path;
    std::optional<std::string_view> content;
    std::string_view digest;
  };
  void syncFileText(graph::Tx& tx, const std::vector<ftsCandidate>& candidates);

  struct readAhead;
  std::unique_ptr<readAhead> ahead_;  // for the next CreateSnapshot

  graph::DB& db_;
  const core::modulematch::Matcher* matcher_;
};

inline Creator NewCreator(graph::DB& db, const core::modulematch::Matcher* matcher) { return Creator(db, matcher); }

}  // namespace zov::engine::snapshot
