// `zov import`: replays the newest git commits as snapshots, oldest first, so
// that the semantic history reaches back before the first capture. Each
// commit's tree is read from git; the working tree, HEAD and the hooks are
// never touched, so an interrupted import leaves the checkout as it was.
#pragma once

#include <cstdint>

#include "cli/command.h"
#include "engine/graph/db.h"

namespace zov::cli {

void RunImport(Invocation& inv);

// The plain import of at most max_commits commits of HEAD (also run by
// `init`). Every snapshot gets a git.<12 hex> ref (meta source "git_import",
// git_commit) and moves snap.latest; the commits are pinned in the graph
// refs. Quiet while initMode is on. Throws "counting commits: ..." and
// "listing commits: ..."; a commit that cannot be read is skipped.
void runGitImport(engine::graph::DB& db, int64_t max_commits);

}  // namespace zov::cli
