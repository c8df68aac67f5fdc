/*
 * Implements `zov status`. It checks that the data directory exists, opens the graph, and prints
 * node counts in the default form. It then computes the working-tree changes against a baseline:
 * --against, else the workspace head ref, else an empty Against. Optional semantic analysis and an
 * explanation are added, and the result is written in the chosen form, followed by next-step
 * hints.
 */
#include "cli/status.h"

#include <sys/stat.h>

#include <iostream>

#include <fmt/format.h>

#include "cli/app.h"
#include "cli/dbhelpers.h"
#include "cli/push_status.h"
#include "core/base/error.h"
#include "engine/explain/explain.h"
#include "engine/status/status.h"

namespace zov::cli {

namespace status = engine::status;

namespace {

int64_t CountNodes(engine::graph::DB& db, std::string_view kind) {
  auto row = db.QueryRow("SELECT COUNT(*) FROM nodes WHERE kind = ?", kind);
  // A query that returns no row counts as 0.
  return row ? row->Int(0) : 0;
}

}  // namespace

void RunStatus(Invocation& inv) {
  struct stat st;
  // Any stat failure, whether the directory is missing or unreadable, prints a hint and returns
  // normally.
  if (::stat(zovDir.c_str(), &st) != 0) {
    std::cout << "Not a Zov repository (run 'zov init' to initialize)\n";
    return;
  }
  const std::string dir = inv.String("dir");
  // When both --json and --name-only are set, --json wins.
  const status::OutputFormat form = inv.Bool("json")        ? status::FormatJSON
                                    : inv.Bool("name-only") ? status::FormatNameOnly
                                                            : status::FormatDefault;

  // The health lines come first in every form; readers of the JSON form
  // start at the first "{".
  warnIfPushesFailing(std::cout);
  // The verification block of in-flight contracts and the drift of the graph
  // against git have no report in this build: they print nothing.
  const engine::drift::Report* drift = nullptr;

  engine::graph::DB db = openDB();
  const std::string workspace = getCurrentWorkspace();

  // Counts and headings appear only in the default form, so the JSON and name-only outputs stay
  // free of them.
  if (form == status::FormatDefault) {
    int64_t snapshots = 0, changesets = 0;
    try {
      snapshots = CountNodes(db, "Snapshot");
      changesets = CountNodes(db, "ChangeSet");
    } catch (const std::exception& e) {
      throw Error("counting nodes", e);
    }
    std::cout << "Zov initialized\n\n";
    if (!workspace.empty())
      std::cout << "Workspace:  " << workspace << "\n";
    else
      std::cout << "Workspace:  (none) — working on snap.latest\n";
    std::cout << fmt::format("Snapshots:  {}\nChangesets: {}\n", snapshots, changesets);
    std::cout << "\n";
    if (snapshots > 0) std::cout << "Checking for changes in: " << dir << "\n\n";
  }

  std::string against = inv.String("against");
  // For example, workspace "feat" gives the baseline ref "ws.feat.head".
  if (against.empty() && !workspace.empty()) against = fmt::format("ws.{}.head", workspace);
  // The digest cache of the data directory, which is resolved from ".".
  status::Result result = status::Compute(db, {.Dir = dir, .Against = against, .UseCache = true, .CacheDir = "."});

  std::optional<status::SemanticResult> semantic;
  // Semantic analysis is skipped when nothing was modified. If it fails, a warning goes to stderr
  // and the plain result is still written.
  if (inv.Bool("semantic") && !result.Modified.empty()) {
    try {
      semantic = status::AnalyzeSemantic(db, result, {.Dir = dir});
    } catch (const std::exception& e) {
      std::cerr << "warning: semantic analysis failed: " << e.what() << "\n";
    }
  }

  if (inv.Bool("explain")) {
    engine::explain::ExplainStatus(!result.NoBaseline, static_cast<int>(result.Modified.size()),
                                   static_cast<int>(result.Added.size()), static_cast<int>(result.Deleted.size()))
        .Print(std::cout);
  }

  status::WriteOutputFull(std::cout, result, semantic ? &*semantic : nullptr, drift, form);

  const bool changed = !result.Added.empty() || !result.Modified.empty() || !result.Deleted.empty();
  // Hints appear only in the default form and only when something changed. With no baseline, only
  // the capture hint is shown.
  if (form == status::FormatDefault && changed) {
    if (result.NoBaseline)
      std::cout << "\nCreate your first snapshot with:\n  zov capture\n";
    else
      std::cout << "\nTo see semantic differences:\n  zov diff\n\nTo capture these changes:\n  zov capture\n";
  }
  std::cout.flush();
}

}  // namespace zov::cli
