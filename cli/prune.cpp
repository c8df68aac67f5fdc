/*
 * Implements `zov prune` and `zov purge`. Prune builds a garbage-collection plan, prints nonzero
 * counts, and on a real run executes the plan and then deletes session base refs older than 30
 * days. Purge plans the removal of files matching the arguments from all history, prints it,
 * executes it, and reports on database compaction. It warns about files still present in the
 * working tree and fails if compaction did not finish. Only real runs take the capture lock, held
 * in an optional until the function returns.
 */
#include "cli/prune.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "cli/app.h"
#include "cli/capture.h"
#include "cli/dbhelpers.h"
#include "cli/helpers.h"
#include "core/base/error.h"
#include "core/cas/cas.h"
#include "engine/graph/gc.h"
#include "engine/graph/purge.h"
#include "engine/ref/ref.h"

namespace zov::cli {

namespace {

namespace eg = engine::graph;

// 720 hours, or 30 days: 720 * 3600 * 1000 = 2,592,000,000 ms, which exceeds INT_MAX, hence the
// 64-bit start.
constexpr int64_t kSessionRefMaxAgeMs = int64_t{720} * 3600 * 1000;

// 1048576 is 2^20, so 3,145,728 bytes prints as 3.00.
double MiB(int64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// A preview unless --yes, and --dry-run wins over --yes.
bool isDryRun(const Invocation& inv) { return !inv.Bool("yes") || inv.Bool("dry-run"); }

bool isSessionBaseRef(std::string_view name) {
  return name.size() >= 8 && name.starts_with("session.") && name.ends_with(".base");
}

// Session base refs created more than 30 days ago; failed deletions count too.
int pruneStaleSessionRefs(eg::DB& db) {
  engine::ref::RefManager refs(db);
  std::vector<engine::ref::Ref> all;
  try {
    // If the refs cannot be listed, the count is 0 and prune still ends normally.
    all = refs.List();
  } catch (const std::exception&) {
    return 0;
  }
  int64_t cutoff = core::cas::NowMs() - kSessionRefMaxAgeMs;
  int count = 0;
  for (const auto& r : all) {
    // Age comes from the ref's creation time, and only refs strictly older than the cutoff go.
    if (!isSessionBaseRef(r.Name) || r.CreatedAt >= cutoff) continue;
    try {
      refs.Delete(r.Name);
    } catch (const std::exception&) {
    }
    ++count;
  }
  return count;
}

// A purged file left in the working tree comes back with the next capture.
void warnStillInWorkingTree(const std::vector<std::string>& paths) {
  // Paths are taken relative to the git root or the current directory. Duplicates warn once, and
  // an error from exists counts as absent.
  std::string root = gitRepoRootOrCwd();
  std::set<std::string> seen;
  for (const auto& path : paths) {
    if (!seen.insert(path).second) continue;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(root) / path, ec)) continue;
    std::fprintf(stderr,
                 "Warning: %s is still in the working tree; the next `zov capture` stores it again unless you delete "
                 "it or add it to .zovignore.\n",
                 path.c_str());
  }
}

}  // namespace

void RunPrune(Invocation& inv) {
  bool dry_run = isDryRun(inv);
  int64_t since = inv.Int("since");
  // Negative values are rejected here; values beyond INT_MAX are clamped below.
  if (since < 0) throw Error("--since must be a number of days, 0 or more");

  eg::DB db = openDB();
  // A real sweep plans and deletes under the capture lock, so no capture
  // adds to the graph in between.
  std::optional<CaptureLock> lock;
  // A dry run takes no lock, so a preview can run while a capture holds it.
  if (!dry_run) lock.emplace(acquireCaptureLock(zovDir));

  eg::GCPlan plan;
  try {
    plan = eg::BuildGCPlan(db, {.SinceDays = static_cast<int>(std::min<int64_t>(since, INT_MAX)),
                                .Aggressive = inv.Bool("aggressive"),
                                .DryRun = dry_run,
                                .Keep = inv.Strings("keep")});
  } catch (const std::exception& e) {
    throw Error("building GC plan", e);
  }

  if (plan.NodesToDelete.empty() && plan.ObjectsToDelete.empty()) {
    std::printf("Nothing to prune. All content is reachable.\n");
    return;
  }

  std::printf("%s\n", dry_run ? "Would sweep:" : "Sweeping:");
  auto count_line = [](const char* label, int64_t n) {
    // Categories with a zero count are left out of the listing.
    if (n > 0) std::printf("  %-11s %lld\n", label, static_cast<long long>(n));
  };
  count_line("Snapshots:", plan.SnapshotCount);
  count_line("ChangeSets:", plan.ChangeSetCount);
  count_line("Files:", plan.FileCount);
  count_line("Symbols:", plan.SymbolCount);
  count_line("Modules:", plan.ModuleCount);
  if (!plan.ObjectsToDelete.empty()) {
    std::printf("  Objects:    %zu (~%.2f MiB)\n", plan.ObjectsToDelete.size(), MiB(plan.BytesReclaimed));
  }

  if (dry_run) {
    std::printf("\nRun `zov prune --yes` to proceed.\n");
    return;
  }

  try {
    eg::ExecuteGC(db, plan);
  } catch (const std::exception& e) {
    throw Error("executing GC", e);
  }
  std::printf("\nPrune complete. Reclaimed %.2f MiB.\n", MiB(plan.BytesReclaimed));

  // Stale session refs are removed only after a real sweep succeeds; a dry run returned earlier.
  int stale = pruneStaleSessionRefs(db);
  if (stale > 0) std::printf("Pruned %d stale session ref(s).\n", stale);
}

void RunPurge(Invocation& inv) {
  bool dry_run = isDryRun(inv);
  const std::vector<std::string>& patterns = inv.Args();

  eg::DB db = openDB();
  // Under the capture lock no capture can store a new version of a purged
  // file between the plan and its execution.
  std::optional<CaptureLock> lock;
  if (!dry_run) lock.emplace(acquireCaptureLock(zovDir));

  eg::PurgePlan plan;
  try {
    plan = eg::BuildPurgePlan(db, patterns);
  } catch (const std::exception& e) {
    throw Error("building purge plan", e);
  }

  // An empty plan returns before any output about the purge.
  if (plan.FileNodes.empty()) {
    std::printf("No files matched. Nothing to purge.\n");
    return;
  }

  std::printf("%s\n\n", dry_run ? "Would purge from history:" : "Purging from history:");
  std::printf("  Files:     %lld\n", static_cast<long long>(plan.FileCount));
  for (const auto& path : plan.Paths) std::printf("             %s\n", path.c_str());
  if (plan.SnapshotCount > 0) {
    std::printf("  Snapshots: %lld (payload will be updated)\n", static_cast<long long>(plan.SnapshotCount));
  }
  if (plan.SymbolCount > 0) std::printf("  Symbols:   %lld\n", static_cast<long long>(plan.SymbolCount));
  if (!plan.ObjectsToDelete.empty()) {
    std::printf("  Objects:   %zu (~%.2f MiB)\n", plan.ObjectsToDelete.size(), MiB(plan.BytesReclaimed));
  }

  if (dry_run) {
    std::printf("\nRun `zov purge %s --yes` to proceed.\nThis is irreversible.\n", patterns.front().c_str());
    return;
  }

  eg::PurgeResult result;
  try {
    result = eg::ExecutePurge(db, plan);
  } catch (const std::exception& e) {
    throw Error("executing purge", e);
  }
  std::printf("\nPurge complete.");
  if (plan.BytesReclaimed > 0) std::printf(" Reclaimed ~%.2f MiB.", MiB(plan.BytesReclaimed));
  std::printf("\n");
  // Compacted means the text-index rows were removed and the database was vacuumed and
  // checkpointed.
  if (result.Compacted) {
    std::printf(
        "Removed %lld text-index row(s), ran VACUUM and checkpointed the write-ahead log (TRUNCATE): the purged "
        "bytes are gone from db.sqlite and its log.\n",
        static_cast<long long>(result.TextRowsDeleted));
  }
  std::printf(
      "Not reached: copies already pushed to a remote, spawned workspace copies and their graphs, and git history "
      "(a commit that holds the file still holds it).\n");
  std::printf("Note: Run `zov push --force` to propagate to remote.\n");
  // The warning comes after the purge, because the purged paths are what the next capture would
  // store again.
  warnStillInWorkingTree(plan.Paths);
  // The graph is purged either way; the scrub is not done while old pages remain.
  if (!result.Compacted) {
    // Raised after the success lines, so the command fails while the graph is already purged. The
    // message gives the sqlite3 command for the store's own path.
    throw Error("compacting the database: " + result.CompactionError +
                "; the purged files are gone from the graph, but their bytes may remain in db.sqlite or its log. "
                "Close other zov processes, then run: sqlite3 " + db.Path() +
                " 'VACUUM; PRAGMA wal_checkpoint(TRUNCATE);'");
  }
}

}  // namespace zov::cli
