// Semantic diff: what changed between two versions of a file, as units
// rather than lines: the symbols of a source file, the keys of a JSON or
// YAML document, the tables and columns of an SQL schema.
//
//   parse::Parser p = parse::NewParser();
//   Differ d = NewDiffer(p);
//   SemanticDiff sd{.Base = "3f2a9c01b7de", .Head = "HEAD"};
//   sd.Files.push_back(d.DiffFile("src/a.ts", before, after));
//   sd.ComputeSummary();
//   std::cout << sd.FormatText();
//
// The output forms (text with or without colour, JSON, compact, statistic)
// are pure functions of the record. Every list they print comes out in a
// fixed order: files as appended, code units added and modified first (in
// the after file's symbol order), then removed (in the before file's order);
// key units in the order of change detection; SQL units by table and column
// in schema order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/parse/parser.h"

namespace zov::core::diff {

// "added", "removed" or "modified", for files and units alike.
using Action = std::string;
inline constexpr std::string_view ActionAdded = "added";
inline constexpr std::string_view ActionRemoved = "removed";
inline constexpr std::string_view ActionModified = "modified";

// What a unit is: "function", "class", "method", "variable" (code symbols of
// kind "variable" or "const"), any other parser symbol kind unchanged,
// "json_key", "yaml_key", "sql_table" or "sql_column".
using UnitKind = std::string;
inline constexpr std::string_view UnitFunction = "function";
inline constexpr std::string_view UnitClass = "class";
inline constexpr std::string_view UnitMethod = "method";
inline constexpr std::string_view UnitVariable = "variable";
inline constexpr std::string_view UnitJSONKey = "json_key";
inline constexpr std::string_view UnitYAMLKey = "yaml_key";
inline constexpr std::string_view UnitSQLTable = "sql_table";
inline constexpr std::string_view UnitSQLColumn = "sql_column";

// Position of a code symbol in the after version: lines from 1, byte
// columns from 0.
struct Range {
  int64_t StartLine = 0;  // "startLine"
  int64_t StartCol = 0;   // "startCol"
  int64_t EndLine = 0;    // "endLine"
  int64_t EndCol = 0;     // "endCol"
  bool operator==(const Range&) const = default;
};

// One changed unit. JSON keys in field order; every key but "kind", "name"
// and "action" is left out when empty.
struct UnitDiff {
  UnitKind Kind;            // "kind"
  std::string Name;         // "name": symbol name, key path, table or column name
  std::string Path;         // "path": key path; "table.column" for SQL columns
  diff::Action Action;      // "action"
  std::string Before;       // "before": old variable value or SQL definition
  std::string After;        // "after"
  std::string BeforeSig;    // "beforeSig": old signature of a code symbol
  std::string AfterSig;     // "afterSig"
  std::optional<diff::Range> Range;  // "range": code symbols still present after
  std::string ChangeType;   // "changeType": API_SURFACE_CHANGED, CONSTANT_UPDATED or a JSON/YAML category
  bool operator==(const UnitDiff&) const = default;
};

// One file. Action is empty when neither version was given.
struct FileDiff {
  std::string Path;              // "path", as the caller passed it
  diff::Action Action;           // "action", always written
  std::string Lang;              // "lang", omitted when empty
  std::vector<UnitDiff> Units;   // "units", omitted when empty
  bool Binary = false;           // "binary", omitted when false; the differ never sets it
  int64_t OldSize = 0;           // "oldSize", omitted when 0
  int64_t NewSize = 0;           // "newSize", omitted when 0
  bool operator==(const FileDiff&) const = default;
};

// Counts of files and units by action; all six always written.
struct DiffSummary {
  int64_t FilesAdded = 0;     // "filesAdded"
  int64_t FilesModified = 0;  // "filesModified"
  int64_t FilesRemoved = 0;   // "filesRemoved"
  int64_t UnitsAdded = 0;     // "unitsAdded"
  int64_t UnitsModified = 0;  // "unitsModified"
  int64_t UnitsRemoved = 0;   // "unitsRemoved"
  bool operator==(const DiffSummary&) const = default;
};

// The diff of many files. The text forms and the statistic print the stored
// Summary: fill it first with ComputeSummary.
struct SemanticDiff {
  std::string Base;              // "base", omitted when empty
  std::string Head;              // "head", omitted when empty
  std::vector<FileDiff> Files;   // "files": null while no file was added
  DiffSummary Summary;           // "summary"

  // Recounts Summary from Files; files and units with any other action
  // than the three are not counted.
  void ComputeSummary();

  // A header line per file ("+ path", "- path", "~ path"), the lines of its
  // units, an empty line after a file that has units, and a two-line
  // summary when any file count is above 0.
  std::string FormatText() const;
  // The same with ANSI colours: green additions, red removals, yellow "~",
  // bold paths and label, dim zero counts.
  std::string FormatTextColor() const;
  // Indented JSON (two spaces, Go's escaping of <, >, &), no final line
  // feed. Throws zov::Error only if the encoder fails.
  std::string FormatJSON() const;
  // One line per unit ("~ path:unit") and per file without units ("+ path"),
  // no final line feed.
  std::string FormatCompact() const;
  // "N files changed (a+, m~, r-), M units (a+, m~, r-)".
  std::string FormatStats() const;

  bool operator==(const SemanticDiff&) const = default;
};

// Compares two versions of one file. Holds the parser, which the caller
// owns and keeps alive while the differ is used; one call at a time.
class Differ {
 public:
  explicit Differ(parse::Parser& parser) : parser_(&parser) {}

  // A nullopt content means the file does not exist on that side; empty
  // content exists. The language comes from the extension (.go .js .ts .tsx
  // .py .rb .rs .json .yaml .yml .sql, any case); other files get no units.
  // Never throws for content: a version that does not parse or decode gives
  // the file with its action and sizes but no units.
  FileDiff DiffFile(std::string_view path, std::optional<std::string_view> before,
                    std::optional<std::string_view> after);

 private:
  parse::Parser* parser_;
};

Differ NewDiffer(parse::Parser& parser);

}  // namespace zov::core::diff
