// The snapshot and change-set commands (`snap`, `snapshot create`,
// `changeset create`) and the operations behind them that other commands
// reuse: directory and git-ref snapshots, the changed paths between two
// snapshots and the change-set builder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "engine/graph/db.h"
#include "engine/snapshot/snapshot.h"

namespace zov::cli {

void RunSnap(Invocation& inv);
void RunSnapshotCreate(Invocation& inv);
void RunChangesetCreate(Invocation& inv);

// Snapshot of a directory with its symbols; moves snap.latest.
std::string createSnapshotFromDir(engine::graph::DB& db, const std::string& dir);
// Snapshot of a git ref with symbols, imports and calls; moves no ref.
std::string createSnapshotFromGitRef(engine::graph::DB& db, const std::string& repo, const std::string& ref);
// The symbol pass over a snapshot, without progress output.
void analyzeSnapshotSymbols(engine::graph::DB& db, std::string_view snapshot_id);
// Paths of head that base lacks or holds with other content, then the paths
// only base has; every head path without a base.
std::vector<std::string> getChangedFiles(engine::graph::DB& db, engine::snapshot::Creator& creator,
                                         std::optional<std::string_view> base, std::string_view head);
// A ChangeSet node with its MODIFIES, HAS and AFFECTS edges, in one
// transaction; then cs.latest. Returns the change set's id.
std::string createChangesetFromSnapshots(engine::graph::DB& db, std::string_view base, std::string_view head,
                                         std::string_view message);

// The object's bytes, or "" when the digest is empty or the object unreadable.
std::string ReadObjectOrEmpty(engine::graph::DB& db, const std::string& digest);
// A file name for progress lines: names over 40 bytes become "..." and their
// last 37 bytes.
std::string shortFileName(std::string_view name);

// The progress line of the symbol pass: "\rAnalyzing symbols... 3/10 a.go" and
// erase-to-end; names over 40 bytes become "..." and their last 37 bytes.
std::string symbolProgressLine(int done, int total, std::string_view name);

}  // namespace zov::cli
