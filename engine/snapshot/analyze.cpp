/*
 * Collects a snapshot's source files, parses them, and writes their Symbol nodes and their
 * IMPORTS, TESTS and CALLS edges into the graph database. collectFiles follows HAS_FILE edges in
 * one read transaction. It keeps the files of an accepted language whose object is readable and at
 * most kMaxAnalyzedBytes, and records which ones already have DEFINES_IN edges and which have a
 * cached parse. Analyze then parses each file or reuses its cached parse, writes symbols in
 * batches committed only between files, builds the language indices and the import graph, and
 * writes the edges in two further transactions. Setting ZOV_CAPTURE_TIMING to exactly 1 prints
 * each phase's elapsed time to stderr.
 */
#include "engine/snapshot/analyze.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/hex.h"
#include "core/base/timefmt.h"
#include "core/cas/cas.h"
#include "core/parse/parser.h"
#include "core/parse/paths.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/objects.h"
#include "engine/graph/reads.h"
#include "engine/snapshot/snapshot.h"
#include "engine/graph/payload.h"

namespace zov::engine::snapshot {

namespace {

using Clock = std::chrono::steady_clock;
using core::graph::Edge;

// Only ASCII A to Z are folded; other bytes, including non-ASCII, pass through unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// Only '/' separates; a path without one is returned whole.
std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The offset of (row, column): row line feeds in, plus the column, capped at
// the content's end.
int64_t lineColToByte(std::string_view content, int64_t row, int64_t column) {
  // Example: content "ab\ncd", row 1, column 1. The loop passes the '\n' at offset 2 and stops at
  // offset 3, and 3 + 1 gives 4, the 'd'.
  size_t offset = 0;
  for (int64_t seen = 0; seen < row && offset < content.size(); ++offset) {
    if (content[offset] == '\n') ++seen;
  }
  return std::min<int64_t>(static_cast<int64_t>(offset) + column, static_cast<int64_t>(content.size()));
}

nlohmann::json PointJSON(const core::parse::Point& p) { return nlohmann::json::array({p.Row, p.Column}); }

// The object's bytes when it is readable and small enough to analyse.
std::optional<std::string> ReadAnalyzable(graph::DB& db, const std::string& digest) {
  struct stat st {};
  // When the digest is a 64-character name, a stat first skips reading an oversized object. If the
  // stat fails, the read is still tried, and its size is checked again afterwards.
  if (digest.size() == 64 && ::stat((db.ObjectsDir() + "/" + digest).c_str(), &st) == 0 &&
      static_cast<uint64_t>(st.st_size) > kMaxAnalyzedBytes) {
    return std::nullopt;
  }
  std::string data;
  try {
    data = graph::ReadObject(db, digest);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (data.size() > kMaxAnalyzedBytes) return std::nullopt;
  return data;
}

// Whether the object is there, a regular file of at most the analysed size.
bool AnalyzableObject(graph::DB& db, const std::string& digest) {
  struct stat st {};
  // The digest must be exactly 64 hex characters before it becomes part of a file path under
  // ObjectsDir.
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  return ::stat((db.ObjectsDir() + "/" + digest).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<uint64_t>(st.st_size) <= kMaxAnalyzedBytes;
}

// Commits the batch in tx and begins the next one.
void NextBatch(graph::DB& db, std::optional<graph::Tx>& tx) {
  // The old transaction is committed and dropped before the new one begins, so only one write
  // transaction is open.
  Wrapped("committing symbol batch", [&] { tx->Commit(); });
  tx.reset();
  Wrapped("starting new batch", [&] { tx.emplace(db.BeginTx()); });
}

}  // namespace

// Only the exact value "1" enables timing; values such as "true", and an unset variable, do not.
bool captureTimingSetting(const char* env_value) { return env_value != nullptr && std::string_view(env_value) == "1"; }

// Read once, when the program starts.
bool captureTimingEnabled = captureTimingSetting(std::getenv("ZOV_CAPTURE_TIMING"));

std::string timingLine(std::string_view label, std::chrono::nanoseconds elapsed) {
  auto ms = std::chrono::round<std::chrono::milliseconds>(elapsed);
  // The label is left-aligned and padded to 28 columns, and the duration is rounded to whole
  // milliseconds.
  return fmt::format("[capture-timing] {:<28} {}", label, FormatGoDuration(ms));
}

void timingPrint(std::string_view label, Clock::time_point start) {
  if (!captureTimingEnabled) return;
  // Measured from start. Analyze passes its overall start for stages 00 and 01, so those two are
  // cumulative, while later stages pass their own phase start.
  std::string line = timingLine(label, Clock::now() - start) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string normalizeLang(std::string_view lang) {
  // Matching is exact and case-sensitive. Codes that are already short, and unknown names, are
  // returned unchanged.
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"ruby", "rb"},   {"rust", "rs"},         {"csharp", "cs"},     {"golang", "go"},
      {"python", "py"}, {"javascript", "js"}, {"typescript", "ts"},
  };
  for (const auto& [word, code] : kWords) {
    if (lang == word) return std::string(code);
  }
  return std::string(lang);
}

bool acceptedForCalls(std::string_view code) {
  // PHP and C# are analysed for symbols but are not part of the call pass.
  static constexpr std::string_view kCodes[] = {"js", "ts", "jsx", "tsx", "go", "py", "rb", "rs"};
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

bool acceptedForAnalysis(std::string_view code) { return acceptedForCalls(code) || code == "php" || code == "cs"; }

bool isLockFile(std::string_view name) {
  static constexpr std::string_view kLocks[] = {"go.sum",        "yarn.lock",     "cargo.lock",
                                                "poetry.lock",   "gemfile.lock",  "pipfile.lock",
                                                "composer.lock", "pnpm-lock.yaml", "package-lock.json"};
  // The base name is lowercased, so "Cargo.lock" also matches.
  std::string base = Lower(BaseName(name));
  return std::find(std::begin(kLocks), std::end(kLocks), base) != std::end(kLocks);
}

bool isBinaryOrImageFile(std::string_view name) {
  if (isLockFile(name)) return true;
  std::string lower = Lower(name);
  // Tested against the whole lowercased path before the extension, because the extension alone
  // would be ".js" or ".css".
  if (EndsWith(lower, ".min.js") || EndsWith(lower, ".min.css")) return true;
  static constexpr std::string_view kExtensions[] = {
      ".a",    ".o",    ".7z",   ".gz",   ".so",   ".avi",  ".bin",   ".bmp",   ".bz2",  ".dll",   ".doc",   ".eot",
      ".exe",  ".gif",  ".ico",  ".jpg",  ".map",  ".mov",  ".mp3",   ".mp4",   ".ogg",  ".otf",   ".pdf",   ".png",
      ".ppt",  ".rar",  ".svg",  ".tar",  ".tif",  ".ttf",  ".wav",   ".xls",   ".zip",  ".docx",  ".flac",  ".jpeg",
      ".lock", ".pptx", ".tiff", ".webm", ".webp", ".woff", ".xlsx",  ".dylib", ".woff2"};
  std::string_view base = BaseName(lower);
  // The extension starts at the base name's last dot, so "a.tar.gz" gives ".gz", and a name with
  // no dot is never binary by name.
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = base.substr(dot);
  return std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions);
}

bool looksBinaryContent(std::string_view content) {
  // Only the first kBinarySniffBytes bytes are searched for a NUL byte.
  return content.substr(0, std::min(content.size(), kBinarySniffBytes)).find('\0') != std::string_view::npos;
}

std::string symbolBodyHash(std::string_view content, const core::parse::Range& range) {
  int64_t start = lineColToByte(content, range.Start.Row, range.Start.Column);
  int64_t end = lineColToByte(content, range.End.Row, range.End.Column);
  // An empty or reversed range gives no hash. Otherwise the hash is the first 16 hex characters of
  // the BLAKE3 digest of the range's bytes.
  if (start < 0 || end <= start) return "";
  return core::cas::Blake3HashHex(content.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)))
      .substr(0, 16);
}

nlohmann::json symbolPayload(const core::parse::Symbol& sym, const std::string& file_id_hex,
                             std::string_view content) {
  // Each range point is written as a [row, column] array.
  return {{"fqName", sym.Name},
          {"kind", sym.Kind},
          {"fileId", file_id_hex},
          {"range", {{"start", PointJSON(sym.Range.Start)}, {"end", PointJSON(sym.Range.End)}}},
          {"signature", sym.Signature},
          {"bodyHash", symbolBodyHash(content, sym.Range)}};
}

std::vector<std::string> declaredNames(const std::vector<core::parse::Symbol>& symbols) {
  std::vector<std::string> out;
  for (const auto& s : symbols) {
    // Only named symbols of kind function, method or func count.
    if (!s.Name.empty() && (s.Kind == "function" || s.Kind == "method" || s.Kind == "func")) out.push_back(s.Name);
  }
  return out;
}

collectedFiles collectFiles(graph::DB& db, const std::vector<Edge>& hasFileEdges, collectFor mode, ParseCache* parses) {
  collectedFiles out;
  // One read transaction for all the lookups instead of one each.
  graph::Tx rtx = db.BeginTx({.ReadOnly = true});
  for (const Edge& e : hasFileEdges) {
    auto node = Wrapped("getting file node", [&] { return graph::GetNode(rtx, e.Dst); });
    if (!node) continue;
    const std::string path = graph::PayloadText(node->Payload, "path");
    const std::string lang = normalizeLang(graph::PayloadText(node->Payload, "lang"));
    auto digest_it = node->Payload.find("digest");
    const bool has_digest = digest_it != node->Payload.end() && digest_it->is_string();
    const std::string digest = has_digest ? digest_it->get<std::string>() : "";

    // package.json becomes a manifest whatever its language, so the package index sees it; a read
    // failure is skipped quietly.
    if (BaseName(path) == "package.json" && has_digest) {
      try {
        out.manifests.push_back({path, graph::ReadObject(db, digest)});
      } catch (const std::exception&) {
      }
    }
    // The call pass accepts a narrower set of languages, and it neither checks DEFINES_IN edges
    // nor consults the cache.
    bool accepted = mode == collectFor::callPass ? acceptedForCalls(lang) : acceptedForAnalysis(lang);
    if (!accepted || !has_digest) continue;

    bool already = false;
    if (mode == collectFor::fullAnalysis) {
      try {
        // A file that already has DEFINES_IN edges is counted as analysed, and Analyze will not
        // write its symbols again. A lookup error counts as not analysed.
        already = graph::HasEdgeByDst(rtx, core::graph::DEFINES_IN, e.Dst);
      } catch (const std::exception&) {
      }
    }
    std::optional<ParseResult> cached;
    if (parses && mode == collectFor::fullAnalysis) cached = parses->Lookup(digest, lang);
    std::optional<std::string> content;
    if (cached && already) {
      // Parsed before and its symbols written: the bytes are not needed.
      if (!AnalyzableObject(db, digest)) continue;
      // Content stays empty here: with a cached parse Analyze never parses the file, and because
      // it is already analysed Analyze never builds symbol payloads from its bytes.
      content.emplace();
    } else {
      content = ReadAnalyzable(db, digest);
      if (!content) continue;
    }

    fileInfo f;
    f.id = e.Dst;
    f.path = path;
    f.lang = lang;
    f.digest = digest;
    f.content = std::move(*content);
    f.isTest = core::parse::IsTestFile(path);
    // files, alreadyAnalyzed and cached are parallel vectors, indexed by the same position. A
    // repeated path leaves byPath pointing at its last entry.
    out.byPath[path] = out.files.size();
    out.files.push_back(std::move(f));
    out.alreadyAnalyzed.push_back(already);
    out.cached.push_back(std::move(cached));
  }
  return out;
}

void Creator::Analyze(std::string_view snapshot_id, const ProgressFunc& progress) {
  const auto start = Clock::now();
  auto edges = Wrapped("getting snapshot files",
                       [&] { return graph::GetEdges(db_, snapshot_id, core::graph::HAS_FILE); });
  timingPrint("00-get-file-edges", start);

  core::parse::Parser parser = core::parse::NewParser();
  collectedFiles c = collectFiles(db_, edges, collectFor::fullAnalysis, Parses);
  std::vector<fileInfo>& files = c.files;
  timingPrint("01-collect-files", start);

  // Symbols. A batch commits only after a whole file, so a failure never
  // leaves a file with part of its symbols, which a later run would take
  // for analysed.
  auto phase = Clock::now();
  // Kept in an optional so that NextBatch can replace the transaction mid-loop.
  std::optional<graph::Tx> tx;
  Wrapped("starting transaction", [&] { tx.emplace(db_.BeginTx()); });
  int ops = 0;
  const int total = static_cast<int>(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    fileInfo& f = files[i];
    // Called before any skip, so every collected file is reported, numbered from 1.
    if (progress) progress(static_cast<int>(i) + 1, total, f.path);
    if (isBinaryOrImageFile(f.path)) continue;
    std::optional<ParseResult>& r = c.cached[i];
    // With no cached result, the file is sniffed and, if it is not binary, parsed. A parser
    // exception skips the file without storing a cache entry.
    if (!r) {
      r.emplace();
      if (looksBinaryContent(f.content)) {
        r->outcome = ParseResult::Outcome::Binary;
      } else {
        core::parse::FullAnalysis analysis;
        try {
          analysis = parser.AnalyzeFull(f.content, f.lang);
        } catch (const std::exception&) {
          continue;  // not cached: the next run tries again
        }
        r->symbols = std::move(analysis.Symbols);
        r->calls = std::move(analysis.Calls);
      }
      // Stored before the outcome check, so a Binary outcome is cached as well and a later run
      // skips the sniff.
      if (Parses) Parses->Store(f.digest, f.lang, *r);
    }
    if (r->outcome != ParseResult::Outcome::Parsed) continue;
    f.exported = r->calls.Exports;
    f.declared = declaredNames(r->symbols);
    // Moving the calls out leaves r->symbols in place for the symbol writes below.
    f.parsed = std::move(r->calls);
    // Already analysed files still receive exports, declarations and calls for the edge passes;
    // only their symbol writes are skipped.
    if (c.alreadyAnalyzed[i]) continue;

    const std::string file_hex = BytesToHex(f.id);
    for (const auto& sym : r->symbols) {
      std::string sym_id = Wrapped("inserting symbol", [&] {
        return graph::InsertNode(*tx, core::graph::KindSymbol, symbolPayload(sym, file_hex, f.content));
      });
      Wrapped("inserting DEFINES_IN edge",
              [&] { graph::InsertEdge(*tx, sym_id, core::graph::DEFINES_IN, f.id, snapshot_id); });
      // Each symbol counts two operations: its node and its DEFINES_IN edge.
      ops += 2;
    }
    // Checked only after a whole file, so a batch may pass kSymbolBatchOps by up to one file's
    // symbols.
    if (ops >= kSymbolBatchOps) {
      NextBatch(db_, tx);
      ops = 0;
    }
  }
  Wrapped("committing symbols", [&] { tx->Commit(); });
  tx.reset();
  timingPrint("02-parse+symbols", phase);

  phase = Clock::now();
  // Built from all the collected files, including those skipped above, which contribute no parse
  // results.
  langIndices indices = buildLangIndices(files, c.manifests);
  timingPrint("03-lang-indices", phase);

  phase = Clock::now();
  importGraphMap importGraph = buildImportGraph(files, c.byPath, indices);
  timingPrint("04-import-graph-build", phase);

  phase = Clock::now();
  // IMPORTS and TESTS edges are written in one transaction and committed together.
  Wrapped("starting edge transaction", [&] { tx.emplace(db_.BeginTx()); });
  writeImportsEdges(*tx, snapshot_id, files, c.byPath, importGraph);
  writeTestsEdges(*tx, snapshot_id, files, c.byPath, importGraph);
  Wrapped("committing import/test edges", [&] { tx->Commit(); });
  tx.reset();
  timingPrint("05-imports+tests-edges", phase);

  phase = Clock::now();
  Wrapped("starting calls transaction", [&] { tx.emplace(db_.BeginTx()); });
  writeCallsEdges(*tx, files, c.byPath, importGraph, indices);
  // The phase's time is printed even when the commit fails, and the error is then rethrown.
  try {
    tx->Commit();
  } catch (...) {
    timingPrint("06-calls-edges", phase);
    throw;
  }
  timingPrint("06-calls-edges", phase);
}

void writeImportsEdges(graph::Tx& tx, std::string_view snapshot_id, const std::vector<fileInfo>& files,
                       const filesByPathMap& byPath, const importGraphMap& importGraph) {
  // Edges are written in collection order, one for each import target that is a collected file.
  // Targets absent from byPath are skipped, and an insert failure is not skipped.
  for (const fileInfo& f : files) {
    auto it = importGraph.find(f.path);
    if (it == importGraph.end()) continue;
    for (const std::string& target : it->second) {
      auto hit = byPath.find(target);
      if (hit == byPath.end()) continue;
      Wrapped("inserting IMPORTS edge",
              [&] { graph::InsertEdge(tx, f.id, core::graph::IMPORTS, files[hit->second].id, snapshot_id); });
    }
  }
}

}  // namespace zov::engine::snapshot
