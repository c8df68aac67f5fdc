// The two halves of Analyze run on their own: definitions only, and imports,
// tests and calls only. Neither prints timing lines.
#include <optional>

#include "core/base/error.h"
#include "core/base/hex.h"
#include "core/parse/parser.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/objects.h"
#include "engine/graph/reads.h"
#include "engine/snapshot/analyze.h"
#include "engine/snapshot/snapshot.h"
#include "engine/graph/payload.h"

namespace zov::engine::snapshot {

namespace {

}  // namespace

// Runs the definitions-only pass. It walks every HAS_FILE edge in order and skips a file for any
// of these reasons: its name matches the skip lists, a DEFINES_IN edge already points to it, its
// object can't be read, it is over the 512,000-byte cap, it has a zero byte in the sniff window,
// or its parse throws. Every other file gets a Symbol node and a DEFINES_IN edge per definition,
// all in one transaction committed at the end. No language check applies, so any text file the
// parser handles gets symbols.
void Creator::AnalyzeSymbols(std::string_view snapshot_id, const ProgressFunc& progress) {
  auto edges = Wrapped("getting snapshot files",
                       [&] { return graph::GetEdges(db_, snapshot_id, core::graph::HAS_FILE); });
  core::parse::Parser parser = core::parse::NewParser();
  std::optional<graph::Tx> tx;
  Wrapped("starting transaction", [&] { tx.emplace(db_.BeginTx()); });

  const int total = static_cast<int>(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    const std::string& file_id = edges[i].Dst;
    auto node = Wrapped("getting file node", [&] { return graph::GetNode(db_, file_id); });
    // A dangling edge still counts toward total but gets no progress call, so the done numbers
    // have a gap.
    if (!node) continue;
    const std::string path = graph::PayloadText(node->Payload, "path");
    // Progress is reported before any skip check, so skipped files are still counted and named.
    if (progress) progress(static_cast<int>(i) + 1, total, path);

    if (isBinaryOrImageFile(path)) continue;
    bool analysed = false;
    try {
      // Any DEFINES_IN edge into the file means an earlier run defined it, which is why rerunning
      // adds nothing. A failed lookup counts as not analysed, so that file is parsed again.
      analysed = graph::HasEdgeByDst(db_, core::graph::DEFINES_IN, file_id);
    } catch (const std::exception&) {
    }
    if (analysed) continue;

    auto digest = node->Payload.find("digest");
    if (digest == node->Payload.end() || !digest->is_string()) continue;
    std::string content;
    try {
      content = graph::ReadObject(db_, digest->get<std::string>());
    } catch (const std::exception&) {
      continue;
    }
    if (content.size() > kMaxAnalyzedBytes || looksBinaryContent(content)) continue;

    core::parse::ParsedFile parsed;
    try {
      // The payload's language word is turned into the parser's code, so "ruby" reaches the parser
      // as "rb".
      parsed = parser.Parse(content, normalizeLang(graph::PayloadText(node->Payload, "lang")));
    } catch (const std::exception&) {
      continue;
    }
    // The Symbol payload's fileId is the hex form of the file's identifier.
    const std::string file_hex = BytesToHex(file_id);
    for (const auto& sym : parsed.Symbols) {
      std::string sym_id = Wrapped("inserting symbol", [&] {
        return graph::InsertNode(*tx, core::graph::KindSymbol, symbolPayload(sym, file_hex, content));
      });
      // The edge's context is the snapshot being analysed.
      Wrapped("inserting DEFINES_IN edge",
              [&] { graph::InsertEdge(*tx, sym_id, core::graph::DEFINES_IN, file_id, snapshot_id); });
    }
  }
  tx->Commit();
}

// Runs imports, tests and calls without definitions. It collects files under the call-pass rules
// (php and cs are left out), extracts calls and exports from each, builds the import graph, then
// writes IMPORTS, TESTS and CALLS edges in one transaction. It writes no Symbol nodes.
void Creator::AnalyzeCalls(std::string_view snapshot_id, const ProgressFunc& progress) {
  auto edges = Wrapped("getting snapshot files",
                       [&] { return graph::GetEdges(db_, snapshot_id, core::graph::HAS_FILE); });
  core::parse::Parser parser = core::parse::NewParser();
  const analysisRules rules = analysisRules::separateCallPass();
  collectedFiles c = collectFiles(db_, edges, collectFor::callPass);
  std::vector<fileInfo>& files = c.files;
  langIndices indices = buildLangIndices(files, c.manifests);

  // Progress counts collected files here; writeCallsEdges gets the same callback and reports its
  // own 1..total run.
  const int total = static_cast<int>(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    fileInfo& f = files[i];
    if (progress) progress(static_cast<int>(i) + 1, total, f.path);
    try {
      f.parsed = parser.ExtractCalls(f.content, f.lang);
    } catch (const std::exception&) {
      // A file whose extraction throws stays in files for import resolution, with parsed and
      // exported left as they were.
      continue;
    }
    f.exported = f.parsed->Exports;
  }
  importGraphMap importGraph = buildImportGraph(files, c.byPath, indices, rules);

  std::optional<graph::Tx> tx;
  Wrapped("starting transaction", [&] { tx.emplace(db_.BeginTx()); });
  // The three writers share the transaction, so a throw from any of them stops before Commit. The
  // tests show that a failed TESTS write leaves no IMPORTS edge behind.
  writeImportsEdges(*tx, snapshot_id, files, c.byPath, importGraph);
  writeTestsEdges(*tx, snapshot_id, files, c.byPath, importGraph, rules);
  writeCallsEdges(*tx, files, c.byPath, importGraph, indices, progress ? &progress : nullptr, rules);
  tx->Commit();
}

}  // namespace zov::engine::snapshot
