/*
 * Runs the graph query commands against the database that openDB returns. Callers, dependents and
 * impact make one query or a breadth-first walk and remove duplicates; test affected first lists
 * files changed between two snapshots and then keeps the test sources that reach them. Once a
 * command has its results, it passes the queried paths and every result path to
 * queryStalenessGate, prints to stdout, and then calls annotateStaleness so the staleness line
 * follows the answer. A failing direct lookup is wrapped in Error, while failures during the
 * impact walk and the test-affected scan only shrink the result.
 */
#include "cli/query.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "cli/dbhelpers.h"
#include "cli/snapshot_ops.h"
#include "cli/staleness.h"
#include "core/base/error.h"
#include "core/base/quote.h"
#include "core/graph/graph.h"
#include "core/modulematch/modulematch.h"
#include "core/parse/paths.h"
#include "engine/graph/lookups.h"
#include "engine/graph/payload.h"
#include "engine/snapshot/snapshot.h"

namespace zov::cli {

namespace graph = engine::graph;
namespace kinds = core::graph;

namespace {

// fwrite copies the bytes as they are, so a '%' in a path is never read as a format directive.
void Out(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// The edge sources into path of one type; a failing query gives none.
std::vector<graph::EdgeSource> SourcesOrNone(graph::DB& db, const std::string& path, std::string_view type) {
  try {
    return graph::GetEdgeSourcesToPath(db, path, type);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// Only ASCII A–Z are lowered, so other bytes, UTF-8 included, pass through unchanged.
// "testing/a.go" stays false because a leading directory counts only as "test/" or "tests/".
bool isTestFileCLI(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view part : {"_test.", ".test.", ".spec.", "test_", "__tests__/", "/tests/", "/test/"}) {
    if (p.find(part) != std::string::npos) return true;
  }
  return p.starts_with("tests/") || p.starts_with("test/");
}

void RunQueryCallers(Invocation& inv) {
  graph::DB db = openDB();
  // The command is registered with ExactArgs(1), so Args()[0] exists.
  const std::string& arg = inv.Args()[0];
  // Only the text after the last dot is searched: "api.getUser" gives "getUser", a name without a
  // dot is used whole, and "a." gives an empty name.
  size_t dot = arg.rfind('.');
  std::string name = dot == std::string::npos ? arg : arg.substr(dot + 1);
  std::string file = inv.String("file");

  std::vector<graph::CallSiteRef> sites;
  try {
    // An empty --file (its default) passes nullopt, so the lookup is not narrowed to any defining
    // file.
    sites = graph::GetCallSitesOfCallee(db, name, file.empty() ? std::nullopt : std::optional<std::string_view>(file));
  } catch (const std::exception& e) {
    throw Error("querying call edges", e);
  }
  std::vector<graph::CallSiteRef> entries;
  std::unordered_set<std::string> seen;
  for (auto& site : sites) {
    // The key is caller file plus line, so two call sites on the same line print once. The first
    // occurrence is kept, in the order the query returned.
    if (seen.insert(fmt::format("{}:{}", site.CallerFile, site.Line)).second) entries.push_back(std::move(site));
  }

  std::vector<std::string> paths;
  if (!file.empty()) paths.push_back(file);
  for (const auto& e : entries) paths.push_back(e.CallerFile);
  // The --file path, when given, is included with the callers so drift in the defining file also
  // counts.
  auto staleness = queryStalenessGate(db, paths);

  if (entries.empty()) {
    Out(fmt::format("No callers found for {}\n", Quote(name)));
  } else {
    std::string text = fmt::format("{} callers of {}:\n", entries.size(), name);
    for (const auto& e : entries)
      text += e.Line < 1 ? fmt::format("  {}\n", e.CallerFile) : fmt::format("  {}:{}\n", e.CallerFile, e.Line);
    Out(text);
  }
  annotateStaleness(staleness, inv);
}

void RunQueryDependents(Invocation& inv) {
  graph::DB db = openDB();
  const std::string& path = inv.Args()[0];
  std::vector<graph::EdgeSource> sources;
  try {
    sources = graph::GetEdgeSourcesToPath(db, path, kinds::IMPORTS);
  } catch (const std::exception& e) {
    throw Error("querying dependents", e);
  }
  // std::set both removes duplicates and sorts the output. Sources without a Path are dropped.
  std::set<std::string> dependents;
  for (auto& s : sources) {
    if (s.Path) dependents.insert(std::move(*s.Path));
  }

  std::vector<std::string> paths = {path};
  paths.insert(paths.end(), dependents.begin(), dependents.end());
  auto staleness = queryStalenessGate(db, paths);

  if (dependents.empty()) {
    Out(fmt::format("No dependents found for {}\n", path));
  } else {
    std::string text = fmt::format("{} dependents of {}:\n", dependents.size(), path);
    for (const auto& d : dependents) text += fmt::format("  {}\n", d);
    Out(text);
  }
  annotateStaleness(staleness, inv);
}

void RunQueryImpact(Invocation& inv) {
  graph::DB db = openDB();
  const std::string& start = inv.Args()[0];
  // Comes from --depth (default 3). Zero or a negative value runs no hops and prints "No
  // downstream impact".
  const int64_t depth = inv.Int("depth");

  struct Entry {
    std::string path;
    int64_t hop;
    bool test;
  };
  std::vector<Entry> entries;
  // Seeding visited with start keeps a cycle back to it out of the list. Each file is recorded
  // only at the first hop that reaches it.
  std::unordered_set<std::string> visited = {start};
  std::vector<std::string> frontier = {start};
  for (int64_t hop = 1; hop <= depth && !frontier.empty(); ++hop) {
    std::vector<std::string> next;
    for (const std::string& path : frontier) {
      for (std::string_view type : {kinds::IMPORTS, kinds::CALLS}) {
        // IMPORTS and CALLS sources are both followed. A failed query for one path and type yields
        // nothing, and the walk goes on.
        for (auto& s : SourcesOrNone(db, path, type)) {
          if (!s.Path || !visited.insert(*s.Path).second) continue;
          // Example: if b.ts imports a.ts and c_test.ts calls b.ts, then impact of a.ts lists b.ts
          // at hop 1 and c_test.ts at hop 2, the latter under Tests.
          entries.push_back({*s.Path, hop, isTestFileCLI(*s.Path)});
          next.push_back(std::move(*s.Path));
        }
      }
    }
    frontier = std::move(next);
  }
  // Orders by hop, then by path, so nearer files come first and the listing is the same from run
  // to run.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.hop != b.hop ? a.hop < b.hop : a.path < b.path;
  });

  std::vector<std::string> paths = {start};
  for (const auto& e : entries) paths.push_back(e.path);
  auto staleness = queryStalenessGate(db, paths);

  if (entries.empty()) {
    Out(fmt::format("No downstream impact found for {}\n", start));
  } else {
    std::string text = fmt::format("{} files affected by changes to {}:\n", entries.size(), start);
    // There are two passes, source files first and then tests. Each heading is printed only before
    // its first entry, and the hop order is kept inside each group.
    for (bool tests : {false, true}) {
      bool heading = false;
      for (const auto& e : entries) {
        if (e.test != tests) continue;
        if (!heading) text += tests ? "\n  Tests:\n" : "\n  Source files:\n";
        heading = true;
        text += fmt::format("    [hop {}] {}\n", e.hop, e.path);
      }
    }
    Out(text);
  }
  annotateStaleness(staleness, inv);
}

void RunTestAffected(Invocation& inv) {
  graph::DB db = openDB();
  core::modulematch::Matcher matcher = loadMatcher();
  std::string base, head;
  try {
    // The base and head IDs are resolved separately so that an error names the argument that
    // failed.
    base = resolveID(db, inv.Args()[0], kinds::KindSnapshot);
  } catch (const std::exception& e) {
    throw Error("resolving base snapshot ID", e);
  }
  try {
    head = resolveID(db, inv.Args()[1], kinds::KindSnapshot);
  } catch (const std::exception& e) {
    throw Error("resolving head snapshot ID", e);
  }
  engine::snapshot::Creator creator(db, &matcher);
  std::vector<std::string> changed;
  try {
    changed = getChangedFiles(db, creator, base, head);
  } catch (const std::exception& e) {
    throw Error("getting changed files", e);
  }
  // No changed files ends the command here, before any staleness check.
  if (changed.empty()) {
    Out("No changed files found\n");
    return;
  }
  // Maps each head-snapshot file ID to its path, skipping files whose payload has no path. It is
  // used to name edge sources by their head path.
  std::unordered_map<std::string, std::string> head_paths;
  try {
    for (const auto& f : creator.GetSnapshotFiles(head)) {
      std::string path = graph::PayloadText(f.Payload, "path");
      if (!path.empty()) head_paths[f.ID] = std::move(path);
    }
  } catch (const std::exception& e) {
    throw Error("getting snapshot files", e);
  }
  // Looks up the edge source's Src ID in the head snapshot first and falls back to the edge's own
  // Path, which may be unset.
  auto source_path = [&](const graph::EdgeSource& s) -> std::optional<std::string> {
    if (auto it = head_paths.find(s.Src); it != head_paths.end()) return it->second;
    return s.Path;
  };

  std::set<std::string> tests;
  for (const std::string& path : changed) {
    // A failed query skips the edge types after it for this path.
    try {
      // A TESTS source counts whatever its name. IMPORTS and CALLS sources below count only if
      // core::parse::IsTestFile accepts them, which is a different rule from isTestFileCLI.
      for (const auto& s : graph::GetEdgeSourcesToPath(db, path, kinds::TESTS)) {
        if (auto p = source_path(s)) tests.insert(*p);
      }
      for (std::string_view type : {kinds::IMPORTS, kinds::CALLS}) {
        for (const auto& s : graph::GetEdgeSourcesToPath(db, path, type)) {
          auto p = source_path(s);
          if (p && core::parse::IsTestFile(*p)) tests.insert(*p);
        }
      }
    } catch (const std::exception&) {
    }
  }

  // The tests come first and the changed files after them, so drift in either can mark the answer
  // stale.
  std::vector<std::string> paths(tests.begin(), tests.end());
  paths.insert(paths.end(), changed.begin(), changed.end());
  auto staleness = queryStalenessGate(db, paths);

  if (tests.empty()) {
    Out("No affected test files found\n(Make sure you've run 'zov analyze calls @snap:last' to build the call graph)\n");
  } else {
    std::string text = fmt::format("Affected test files ({}):\n", tests.size());
    for (const auto& t : tests) text += t + "\n";
    Out(text);
  }
  annotateStaleness(staleness, inv);
}

}  // namespace zov::cli
