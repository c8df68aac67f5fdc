// What the analysis passes of a snapshot share: which files are
// read and parsed, how a definition becomes a Symbol node, the collection of
// the snapshot's files, and the [capture-timing] lines on stderr.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/graph/graph.h"
#include "core/parse/records.h"
#include "engine/graph/db.h"
#include "engine/snapshot/analysis.h"
#include "engine/snapshot/parsecache.h"

namespace zov::engine::snapshot {

// Objects above this size are never parsed.
inline constexpr size_t kMaxAnalyzedBytes = 512'000;
// A zero byte within this prefix marks content as binary.
inline constexpr size_t kBinarySniffBytes = 8192;
// Statements per symbol batch (two per symbol); batches end at file ends.
inline constexpr int kSymbolBatchOps = 5000;

// Language word of a File payload -> the parser's code (ruby -> rb, ...);
// other words unchanged.
std::string normalizeLang(std::string_view lang);

// The codes whose files the full analysis collects (js ts jsx tsx go py rb
// rs php cs); the call pass leaves out php and cs.
bool acceptedForAnalysis(std::string_view code);
bool acceptedForCalls(std::string_view code);

// Lock files by base name, case-insensitively: go.sum, yarn.lock, Cargo.lock, ...
bool isLockFile(std::string_view name);
// Lock files, minified .js/.css, and binary, media and archive extensions.
bool isBinaryOrImageFile(std::string_view name);
// A zero byte among the first 8,192 bytes.
bool looksBinaryContent(std::string_view content);

// First 16 hex digits of BLAKE3 over the range's bytes; empty when the range
// covers no byte.
std::string symbolBodyHash(std::string_view content, const core::parse::Range& range);

// The payload of a definition's Symbol node; file_id_hex is the File
// identifier in hex and content the file's bytes (for bodyHash).
nlohmann::json symbolPayload(const core::parse::Symbol& sym, const std::string& file_id_hex,
                             std::string_view content);

// The names a file declares as functions or methods, for call resolution.
std::vector<std::string> declaredNames(const std::vector<core::parse::Symbol>& symbols);

// The snapshot's files as the analysis sees them, in HAS_FILE edge order.
struct collectedFiles {
  std::vector<fileInfo> files;
  filesByPathMap byPath;
  std::vector<pkgJSONInfo> manifests;
  std::vector<bool> alreadyAnalyzed;  // parallel to files; all false for the call pass
  // Parallel to files: the parse cache's result, when it had one. A file
  // already analysed with a cached result is not read (its content stays
  // empty): only its object's presence and size are checked.
  std::vector<std::optional<ParseResult>> cached;
};

enum class collectFor { fullAnalysis, callPass };

// Reads every File node the edges point to and keeps the accepted, readable
// ones of at most 512,000 bytes; package.json files of any size and language
// become manifests. Error: "getting file node: ...".
collectedFiles collectFiles(graph::DB& db, const std::vector<core::graph::Edge>& hasFileEdges, collectFor mode,
                            ParseCache* parses = nullptr);

// IMPORTS edges from each file to every collected path its imports resolved
// to, with the snapshot as context. Error: "inserting IMPORTS edge: ...".
void writeImportsEdges(graph::Tx& tx, std::string_view snapshot_id, const std::vector<fileInfo>& files,
                       const filesByPathMap& byPath, const importGraphMap& importGraph);

// Runs f; a failure becomes zov::Error "<context>: <cause>".
template <typename F>
auto Wrapped(const char* context, F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    throw Error(context, e);
  }
}

// Set once from ZOV_CAPTURE_TIMING when the program starts: on exactly for "1".
extern bool captureTimingEnabled;
bool captureTimingSetting(const char* env_value);

// "[capture-timing] <label padded to 28> <elapsed as Go writes it, to the ms>".
std::string timingLine(std::string_view label, std::chrono::nanoseconds elapsed);
// Writes timingLine and a line feed to stderr when timing is on.
void timingPrint(std::string_view label, std::chrono::steady_clock::time_point start);

}  // namespace zov::engine::snapshot
