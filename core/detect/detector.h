// Change detection between two versions of one source file.
//
//   Detector d = NewDetector(std::move(parser));
//   d.SetSymbols(fileHex, symbolNodes);        // symbols of the new version
//   auto changes = d.DetectChanges("src/a.ts", before, after, fileHex, "ts");
//
// Four passes over the two syntax trees, concatenated in this order:
//   functions   FUNCTION_ADDED / FUNCTION_REMOVED / FUNCTION_BODY_CHANGED
//   conditions  CONDITION_CHANGED (nearby comparisons whose operator or numbers differ)
//   constants   CONSTANT_UPDATED (nearby number and string literals that differ)
//   API surface API_SURFACE_CHANGED (parameter lists, exported identifiers)
// Only node types, texts and positions are read; nothing is resolved. Within
// each pass the order is fixed (document order, names sorted byte-wise).
//
// A detector serves one thread at a time; SetSymbols must not run during a
// DetectChanges.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/detect/change.h"
#include "core/graph/graph.h"
#include "core/parse/parser.h"

namespace zov::core::detect {

// A file whose passes would yield more changes than this, or whose pairing
// of nearby nodes would cost more than the work limit (minified bundles),
// gets one FILE_CONTENT_CHANGED instead.
inline constexpr size_t MaxChangesPerFile = 1000;

// One function of a file. Node belongs to the parsed file it came from and is
// valid while that ParsedFile (or a copy) lives.
struct FuncInfo {
  std::string Name;  // the key it is registered under
  TSNode Node{};     // the node whose range is reported for it
  std::string Body;  // text of its body node; empty when none was found
};

class Detector {
 public:
  explicit Detector(parse::Parser parser);

  // Sets or replaces the symbol nodes of one file (an opaque identifier;
  // callers use the file node's identifier in lowercase hex), in order.
  void SetSymbols(const std::string& fileID, std::vector<graph::Node> symbols);

  // Compares the two versions. language is passed to the parser and selects
  // the "py" and "rb" rules; empty means "js". fileID selects the registered
  // symbols that evidence ranges are matched against; empty or unknown gives
  // no symbol identifiers. Throws zov::Error "parsing before: <cause>" or
  // "parsing after: <cause>".
  std::vector<ChangeType> DetectChanges(std::string_view path, std::string_view before,
                                        std::string_view after, std::string_view fileID = "",
                                        std::string_view language = "");

  // Hex identifiers of the registered symbols of fileID whose payload
  // "range" overlaps r (touching counts), in registration order.
  std::vector<std::string> findOverlappingSymbols(std::string_view fileID, const parse::Range& r) const;

 private:
  parse::Parser parser_;
  std::map<std::string, std::vector<graph::Node>, std::less<>> symbols_;
};

Detector NewDetector(parse::Parser parser);

// The functions of a parsed file by name: declarations, methods, arrow
// functions held by const/let and function expressions held by var ("py":
// function definitions; "rb": methods and singleton methods as "self.<name>").
// A later node with an existing name replaces the earlier one.
std::map<std::string, FuncInfo> GetAllFunctions(const parse::ParsedFile& file, std::string_view content,
                                                std::string_view language = "js");

}  // namespace zov::core::detect
