// Three-way merge of files by code units. A file changed on one side is
// taken whole; a file changed on both sides is divided into units, each unit
// decided on its own, and the text between units merged by lines, so that
// every change of either side reaches the result or is reported as a
// conflict. Files of languages without a unit walk are merged by lines.
//
//   MergeResult r = Merge3Way(base, left, right, "ts");
//   if (r.Success) write(r.Files.at("file"));
//   else for (const Conflict& c : r.Conflicts) show(c.Kind, c.Message, c.UnitKey.String());
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/merge/units.h"

namespace zov::core::merge {

using ConflictKind = std::string;

inline constexpr std::string_view DELETE_vs_MODIFY = "DELETE_vs_MODIFY";
inline constexpr std::string_view MODIFY_vs_DELETE = "MODIFY_vs_DELETE";
inline constexpr std::string_view CONCURRENT_CREATE = "CONCURRENT_CREATE";
inline constexpr std::string_view BODY_DIVERGED = "BODY_DIVERGED";
inline constexpr std::string_view API_SIGNATURE_DIVERGED = "API_SIGNATURE_DIVERGED";
inline constexpr std::string_view CONST_VALUE_CONFLICT = "CONST_VALUE_CONFLICT";
inline constexpr std::string_view IMPORT_ALIAS_CONFLICT = "IMPORT_ALIAS_CONFLICT";

struct Resolution {
  std::string Label;
  std::string Description;
  bool AutoApply = false;
  std::string Result;
};

struct Conflict {
  ConflictKind Kind;
  merge::UnitKey UnitKey;  // only File is set for a file conflict
  std::string Message;
  std::shared_ptr<const MergeUnit> Base, Left, Right;
  std::string LeftDiff;   // "<base signature> -> <left signature>", API_SIGNATURE_DIVERGED only
  std::string RightDiff;  // likewise for the right side
  std::vector<Resolution> Resolutions;  // never filled
};

struct MergeStats {
  int64_t UnitsTotal = 0;
  int64_t UnitsAutoMerged = 0;
  int64_t UnitsConflicted = 0;
  int64_t FilesModified = 0;
};

struct MergeResult {
  bool Success = true;
  // Every path with a result; a missing path was removed or is in conflict.
  std::unordered_map<std::string, std::string> Files;
  std::vector<Conflict> Conflicts;
  MergeStats Stats;
};

// A path that a mapping lacks, or maps to nullopt, is absent on that side;
// an empty file is present.
using FileSet = std::unordered_map<std::string, std::optional<std::string>>;

class Merger {
 public:
  Merger();

  // Merges every path of the three sets under one language key. Throws
  // zov::Error "merging <path>: extracting base units: parsing failed: ..."
  // when a version cannot be parsed; conflicts are results.
  MergeResult MergeFiles(const FileSet& base, const FileSet& left, const FileSet& right, std::string_view lang);

 private:
  Extractor extractor_;
};

Merger NewMerger();

// MergeFiles with one file under the path "file", on a Merger of its own.
MergeResult Merge3Way(const std::optional<std::string>& base, const std::optional<std::string>& left,
                      const std::optional<std::string>& right, std::string_view lang);

}  // namespace zov::core::merge
