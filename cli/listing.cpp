/*
 * Runs the listing commands over the graph database. Each one opens the database, reads through
 * engine::graph, builds a fixed-width table or JSON and writes the whole text to stdout in one
 * call. Snapshot rows are labelled with the refs pointing at them, gathered once into a map keyed
 * by target ID. The symbol listing walks a snapshot's HAS_FILE edges, maps file nodes to paths
 * first and then asks the snapshot creator for each file's symbols. Reads the output depends on
 * are rethrown with context, while failures for single files are skipped.
 */
#include "cli/listing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/dbhelpers.h"
#include "core/base/error.h"
#include "core/base/hex.h"
#include "core/base/json.h"
#include "core/graph/graph.h"
#include "core/modulematch/modulematch.h"
#include "engine/graph/export.h"
#include "engine/graph/lookups.h"
#include "engine/graph/nodes.h"
#include "engine/graph/payload.h"
#include "engine/graph/reads.h"
#include "engine/ref/ref.h"
#include "engine/snapshot/snapshot.h"

namespace zov::cli {

namespace graph = engine::graph;
namespace kinds = core::graph;

namespace {

// fwrite writes exactly the bytes of s, with no newline added.
void Out(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// The separator printed under each table header.
const std::string kRule(80, '-');

// Ref names by target, each list in name order; empty when refs cannot be read.
std::unordered_map<std::string, std::vector<std::string>> RefsByTarget(graph::DB& db) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  try {
    for (auto& r : engine::ref::RefManager(db).List()) out[r.TargetID].push_back(std::move(r.Name));
  } catch (const std::exception&) {
    // A failure part way through drops what was gathered, so no row shows only some of its refs.
    out.clear();
  }
  return out;
}

// How a symbol is shown: the signature alone for a function that has one,
// else the kind with the signature or the qualified name.
std::string SymbolLine(const nlohmann::json& payload) {
  std::string kind = graph::PayloadText(payload, "kind");
  std::string signature = graph::PayloadText(payload, "signature");
  // E.g. a function with signature "int f(int)" gives "  int f(int)"; another kind with a
  // signature gives "  <kind> <signature>"; with no signature, the kind and the fqName.
  if (!signature.empty()) return kind == "function" ? "  " + signature : fmt::format("  {} {}", kind, signature);
  return fmt::format("  {} {}", kind, graph::PayloadText(payload, "fqName"));
}

}  // namespace

void RunListSnapshots(Invocation& inv) {
  graph::DB db = openDB();
  std::vector<graph::SnapshotSummary> snaps;
  try {
    snaps = graph::ListSnapshotSummaries(db);
  } catch (const std::exception& e) {
    throw Error("listing snapshots", e);
  }
  auto refs = RefsByTarget(db);
  // Returns a copy; a snapshot no ref points to gets an empty list, shown as "-" in the table and
  // [] in JSON.
  auto refs_of = [&](const std::string& id) {
    auto it = refs.find(id);
    return it == refs.end() ? std::vector<std::string>{} : it->second;
  };

  // `list snapshots` has no --json.
  if (inv.command().FindFlag("json") && inv.Bool("json")) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& s : snaps) {
      list.push_back({{"id", BytesToHex(s.ID)},
                      {"refs", refs_of(s.ID)},
                      {"source_type", s.SourceType},
                      {"file_count", s.FileCount.value_or(0)}});
    }
    std::string text;
    try {
      text = CompactJSON(list);
    } catch (const std::exception& e) {
      throw Error("marshaling snapshot list", e);
    }
    Out(text + "\n");
    return;
  }
  if (snaps.empty()) {
    Out("No snapshots found.\n");
    return;
  }
  // Padding does not cut longer text, so many ref names push the later columns of that row to the
  // right; the ID column shows the first 12 hex digits.
  std::string text = fmt::format("{:<30}  {:<12}  {:<10}  {}\n", "REF", "ID", "TYPE", "FILES") + kRule + "\n";
  for (const auto& s : snaps) {
    auto names = refs_of(s.ID);
    std::string ref = names.empty() ? "-" : fmt::format("{}", fmt::join(names, ", "));
    text += fmt::format("{:<30}  {:<12}  {:<10}  {}\n", ref, BytesToHex(s.ID).substr(0, 12), s.SourceType,
                        s.FileCount ? std::to_string(*s.FileCount) : "");
  }
  Out(text);
}

void RunListChangesets(Invocation&) {
  graph::DB db = openDB();
  std::vector<graph::ChangeSetSummary> sets;
  try {
    sets = graph::ListChangeSetSummaries(db);
  } catch (const std::exception& e) {
    throw Error("listing changesets", e);
  }
  if (sets.empty()) {
    Out("No changesets found.\n");
    return;
  }
  // The full hex ID is printed in a column padded to 64 characters.
  std::string text = fmt::format("{:<64}  {}\n", "ID", "INTENT") + kRule + "\n";
  for (const auto& cs : sets)
    text += fmt::format("{:<64}  {}\n", BytesToHex(cs.ID), cs.Intent.empty() ? "(no intent)" : cs.Intent);
  Out(text);
}

void RunListSymbols(Invocation& inv) {
  graph::DB db = openDB();
  std::string snap;
  try {
    snap = resolveID(db, inv.Args()[0], kinds::KindSnapshot);
  } catch (const std::exception& e) {
    throw Error("resolving snapshot ID", e);
  }
  std::vector<graph::Edge> files;
  try {
    files = graph::GetEdges(db, snap, kinds::HAS_FILE);
  } catch (const std::exception& e) {
    throw Error("getting snapshot files", e);
  }
  if (files.empty()) {
    Out("No files in snapshot.\n");
    return;
  }
  // First pass: file node to path. Nodes that are missing, have no path or fail to read are left
  // out, and their groups are later keyed by a short hex ID.
  std::unordered_map<std::string, std::string> paths;
  for (const auto& f : files) {
    try {
      auto node = graph::GetNode(db, f.Dst);
      if (!node) continue;
      std::string path = graph::PayloadText(node->Payload, "path");
      if (!path.empty()) paths[f.Dst] = std::move(path);
    } catch (const std::exception&) {
    }
  }

  core::modulematch::Matcher matcher = loadMatcher();
  engine::snapshot::Creator creator(db, &matcher);
  // std::map makes the groups print sorted by path.
  std::map<std::string, std::vector<std::string>> by_path;  // byte order of paths
  size_t total = 0;
  for (const auto& f : files) {
    std::vector<kinds::Node> symbols;
    try {
      symbols = creator.GetSymbolsInFile(f.Dst, snap);
    } catch (const std::exception&) {
      continue;
    }
    // Files whose lookup throws or that have no symbols are skipped and do not count toward the
    // file total.
    if (symbols.empty()) continue;
    auto known = paths.find(f.Dst);
    // E.g. a file node without a path is grouped under its first 16 hex digits followed by "...".
    std::string key = known != paths.end() ? known->second : BytesToHex(f.Dst).substr(0, 16) + "...";
    auto& lines = by_path[key];
    for (const auto& s : symbols) lines.push_back(SymbolLine(s.Payload));
    total += symbols.size();
  }
  if (total == 0) {
    Out("No symbols found. Run 'zov analyze symbols <snapshot-id>' first.\n");
    return;
  }
  std::string text;
  for (const auto& [path, lines] : by_path) {
    text += "\n" + path + "\n";
    for (const auto& line : lines) text += line + "\n";
  }
  // The file count is the number of groups, so two file nodes with the same path count once.
  text += fmt::format("\n{} symbols in {} files\n", total, by_path.size());
  Out(text);
}

void RunDump(Invocation& inv) {
  graph::DB db = openDB();
  std::string cs;
  try {
    cs = resolveID(db, inv.Args()[0], kinds::KindChangeSet);
  } catch (const std::exception& e) {
    throw Error("resolving changeset ID", e);
  }
  nlohmann::json doc;
  try {
    doc = graph::GetAllNodesAndEdgesForChangeSet(db, cs);
  } catch (const std::exception& e) {
    throw Error("getting changeset data", e);
  }
  std::string text;
  try {
    text = IndentedJSON(doc);  // keys in byte order
  } catch (const std::exception& e) {
    throw Error("marshaling JSON", e);
  }
  Out(text + "\n");
}

void RunGraphExport(Invocation& inv) {
  graph::DB db = openDB();
  // The limit is clamped before narrowing, so e.g. 5000000000 becomes INT32_MAX instead of
  // wrapping; the cursors are passed unchanged.
  int64_t limit = std::clamp<int64_t>(inv.Int("limit"), INT32_MIN, INT32_MAX);
  graph::ExportResult page =
      graph::ExportPage(db, inv.Int("node-cursor"), inv.Int("edge-cursor"), static_cast<int>(limit));
  // Errors from ExportPage are not caught here and propagate without a context message.
  Out(CompactJSON(graph::ToJSON(page)) + "\n");
}

}  // namespace zov::cli
