// One detected change between two versions of a file, and the payload under
// which it is stored as a ChangeType graph node.
//
//   ChangeType c = NewFileChange(std::string(FILE_ADDED), "src/a.ts");
//   graph::Node n{cas::NodeID("ChangeType", GetCategoryPayload(c)), "ChangeType",
//                 GetCategoryPayload(c)};
//
// The payload is canonical content, so the same change in the same file at
// the same place always gives the same node.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/detect/categories.h"
#include "core/parse/syntax.h"

namespace zov::core::detect {

// Where a change lies: the path as the caller gave it and 0-based tree-sitter
// points (columns in bytes). JSON {"path", "start": [r, c], "end": [r, c]}.
struct FileRange {
  std::string Path;
  parse::Point Start;
  parse::Point End;
  bool operator==(const FileRange&) const = default;
};

// What a change touches. Every change of this package carries exactly one
// range. Symbols hold, in order, "name:<function>" (function changes only,
// and then first) and lowercase hex identifiers of symbol nodes; for JSON and
// YAML changes the single dotted key path.
struct Evidence {
  std::vector<FileRange> FileRanges;  // "fileRanges"
  std::vector<std::string> Symbols;   // "symbols"
  bool operator==(const Evidence&) const = default;
};

struct ChangeType {
  ChangeCategory Category;
  detect::Evidence Evidence;
  bool operator==(const ChangeType&) const = default;
};

// A change of the category whose evidence is one range with the path and
// both points (0, 0), and no symbols. For FILE_ADDED and FILE_CONTENT_CHANGED.
ChangeType NewFileChange(std::string_view category, std::string_view path);

// The ChangeType node payload:
//   {"category": c, "evidence": {"fileRanges": [{"path", "start", "end"}],
//                                "symbols": [...]}}
// with integer points; "symbols" is [] when there are none.
nlohmann::json GetCategoryPayload(const ChangeType& change);

// The record back from a stored payload; numbers are read as doubles and
// truncated toward zero. Throws zov::Error ("decoding change type: ...")
// when the payload does not have the form above.
ChangeType ChangeTypeFromPayload(const nlohmann::json& payload);

}  // namespace zov::core::detect
