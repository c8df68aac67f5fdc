// The comparisons and readers behind Differ::DiffFile and the output forms,
// declared for the package's own files and tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/diff/diff.h"
#include "core/parse/parser.h"

namespace zov::core::diff::internal {

// Language key of a path by its lower-cased extension (the text from the
// last "." when no "/" follows it); "" for anything not in the table.
std::string extToLang(std::string_view path);
// Whether the key goes to diffCode: go, js, ts, py, rb, rs.
bool isCodeLang(std::string_view lang);

// Each throws (zov::Error or a decoder's exception) when a version does not
// parse; DiffFile turns that into a file without units.
std::vector<UnitDiff> diffCode(parse::Parser& parser, std::optional<std::string_view> before,
                               std::optional<std::string_view> after, std::string_view lang);
std::vector<UnitDiff> diffJSON(std::string_view path, std::optional<std::string_view> before,
                               std::optional<std::string_view> after);
std::vector<UnitDiff> diffYAML(std::string_view path, std::optional<std::string_view> before,
                               std::optional<std::string_view> after);
std::vector<UnitDiff> diffSQL(std::string_view path, std::optional<std::string_view> before,
                              std::optional<std::string_view> after);

// Symbols by name in first-seen order; a later symbol of the same name
// replaces the earlier one's record.
struct SymbolIndex {
  std::vector<parse::Symbol> symbols;
  std::unordered_map<std::string, size_t> byName;
  const parse::Symbol* find(const std::string& name) const;
};
SymbolIndex symbolsToMap(std::vector<parse::Symbol> symbols);
UnitKind symbolKindToUnitKind(std::string_view kind);
Range parseRangeToRange(const parse::Range& r);

// One column of a CREATE TABLE statement. Only Definition takes part in the
// comparison.
struct sqlColumn {
  std::string Name;        // first token without quotes, lower-cased
  std::string Type;        // second token, unchanged
  std::string Definition;  // the trimmed definition text
  bool Nullable = true;    // false with NOT NULL
  std::string Default;     // text after DEFAULT, up to the next constraint keyword
  bool operator==(const sqlColumn&) const = default;
};

// Columns by lower-cased name, in first-seen order; a later column of the
// same name replaces the earlier one in place.
struct sqlTable {
  std::string Name;        // lower-cased
  std::string Definition;  // "CREATE" through the closing parenthesis, trimmed
  std::vector<sqlColumn> Columns;
  std::unordered_map<std::string, size_t> columnIndex;
  const sqlColumn* column(const std::string& name) const;
  void putColumn(sqlColumn c);
};

// Tables by lower-cased name in first-seen order; a later statement for the
// same name replaces the earlier one in place.
struct sqlSchema {
  std::vector<sqlTable> tables;
  std::unordered_map<std::string, size_t> tableIndex;
  const sqlTable* table(const std::string& name) const;
  void putTable(sqlTable t);
};

// The CREATE TABLE statements of a schema text, wherever they stand (in
// comments too). Quoted text and comments neither end a column list nor
// split it.
sqlSchema parseSQL(std::string_view text);
// Fills the table's columns from the text between its parentheses. Each
// piece loses its comments; pieces that open with a table constraint
// keyword (PRIMARY KEY, FOREIGN KEY, UNIQUE, CHECK, CONSTRAINT, INDEX, KEY,
// as whole words) are skipped.
void parseTableColumns(std::string_view inner, sqlTable& table);
// Splits at commas outside parentheses, quotes and comments; empty pieces
// are kept except a last one.
std::vector<std::string> splitColumns(std::string_view text);
// Absent for fewer than two tokens or a reserved first token.
std::optional<sqlColumn> parseColumnDef(std::string_view def);
// Splits at space, tab and line feed outside parentheses and quotes.
std::vector<std::string> tokenizeColumnDef(std::string_view def);

// Line feeds and runs of white space become single spaces, the ends are
// trimmed; more than 60 bytes are cut to at most 57 (at a character
// boundary) followed by "...".
std::string truncateValue(std::string_view value);

}  // namespace zov::core::diff::internal
