/*
 * Runs the two analyze subcommands. Each opens the database and calls RunPass, which resolves the
 * snapshot argument, builds a Creator with the module rules, and runs one Creator pass while
 * rewriting a single progress line on the terminal. Errors from resolving or from the pass are
 * rethrown with context. After the pass, the symbols command counts symbols in the files of that
 * one snapshot, and the calls command counts edges across the whole database.
 */
#include "cli/analyze.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "cli/dbhelpers.h"
#include "cli/snapshot_ops.h"
#include "core/base/error.h"
#include "core/graph/graph.h"
#include "core/modulematch/modulematch.h"
#include "engine/graph/lookups.h"
#include "engine/graph/reads.h"
#include "engine/snapshot/snapshot.h"

namespace zov::cli {

namespace graph = engine::graph;
namespace kinds = core::graph;

namespace {

// Flushing after every write makes a progress line that has no newline appear at once.
void Out(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// "\rAnalyzing calls... 3/10 a.go" and erase-to-end.
std::string analyzeProgressLine(std::string_view what, int done, int total, std::string_view name) {
  // The carriage return goes back to column one and ESC[K erases the rest of the line, so "3/10
  // a.go" does not leave the tail of a longer name before it.
  return fmt::format("\rAnalyzing {}... {}/{} {}\033[K", what, done, total, shortFileName(name));
}

// Resolves the snapshot argument, loads the module rules and runs one pass
// under the progress line; returns the snapshot's id.
template <typename Pass>
std::string RunPass(graph::DB& db, const std::string& arg, std::string_view what, Pass pass) {
  std::string id;
  try {
    id = resolveID(db, arg, kinds::KindSnapshot);
  } catch (const std::exception& e) {
    throw Error("resolving snapshot ID", e);
  }
  core::modulematch::Matcher matcher = loadMatcher();
  engine::snapshot::Creator creator(db, &matcher);
  // The prefix is printed before the pass, so something shows even before the first progress
  // callback.
  Out(fmt::format("Analyzing {}... ", what));
  try {
    pass(creator, id, [what](int done, int total, const std::string& path) {
      Out(analyzeProgressLine(what, done, total, path));
    });
  } catch (const std::exception& e) {
    // The newline ends the half-written progress line, so the error message starts on a line of
    // its own.
    Out("\n");
    throw Error(fmt::format("analyzing {}", what), e);
  }
  Out(fmt::format("\rAnalyzing {}... done\033[K\n", what));
  return id;
}

}  // namespace


void RunAnalyzeSymbols(Invocation& inv) {
  graph::DB db = openDB();
  std::string id =
      RunPass(db, inv.Args()[0], "symbols", [](engine::snapshot::Creator& c, const std::string& id,
                                               const auto& progress) { c.AnalyzeSymbols(id, progress); });
  std::vector<graph::Edge> files;
  try {
    // If the snapshot's files cannot be listed, the command ends quietly after "done" and prints
    // no summary.
    files = graph::GetEdges(db, id, kinds::HAS_FILE);
  } catch (const std::exception&) {
    return;
  }
  // This Creator has no module matcher and is used only to read symbols back.
  engine::snapshot::Creator creator(db, nullptr);
  size_t symbols = 0, with_symbols = 0;
  for (const auto& f : files) {
    size_t n = 0;
    try {
      // A file whose symbols cannot be read counts as zero. For example, files with 2, unreadable
      // and 5 symbols print "Found 7 symbols across 2 files".
      n = creator.GetSymbolsInFile(f.Dst, id).size();
    } catch (const std::exception&) {
    }
    symbols += n;
    if (n > 0) ++with_symbols;
  }
  Out(fmt::format("Found {} symbols across {} files\n", symbols, with_symbols));
}

void RunAnalyzeCalls(Invocation& inv) {
  graph::DB db = openDB();
  RunPass(db, inv.Args()[0], "calls", [](engine::snapshot::Creator& c, const std::string& id, const auto& progress) {
    c.AnalyzeCalls(id, progress);
  });
  // Over the whole database: every analysed snapshot adds to these.
  Out(fmt::format("Found {} imports, {} calls, {} test links\n", graph::CountEdgesOfType(db, kinds::IMPORTS),
                  graph::CountEdgesOfType(db, kinds::CALLS), graph::CountEdgesOfType(db, kinds::TESTS)));
}

}  // namespace zov::cli
