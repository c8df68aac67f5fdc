// The language-key tables. A language's extractors are switched on by
// naming them in its row; null gives empty results.
#include <array>

#include "core/parse/extractors.h"

namespace zov::core::parse {
namespace {

// Up to four keys per row; unused slots stay empty and never match.
using Keys = std::array<std::string_view, 4>;

// Each key in keys maps to the grammar used for parsing and to the symbol extractor run on the
// root.
struct SymbolRow {
  Keys keys;
  SymbolLanguage language;
};

struct CallRow {
  Keys keys;
  CallLanguage language;
};

// Keys match exactly and are case-sensitive. For example, "JS", "tsx" and "Python" find no row
// here.
const SymbolRow kSymbolRows[] = {
    {{"js", "ts", "javascript", "typescript"}, {Grammar::JavaScript, extractSymbols}},
    {{"py", "python"}, {Grammar::Python, extractPythonSymbols}},
    {{"go", "golang"}, {Grammar::Go, extractGoSymbols}},
    {{"rb", "ruby"}, {Grammar::Ruby, extractRubySymbols}},
    {{"rs", "rust"}, {Grammar::Rust, extractRustSymbols}},
    {{"sql"}, {Grammar::SQL, extractSQLSymbols}},
    {{"php"}, {Grammar::PHP, extractPHPSymbols}},
    {{"cs", "c#", "csharp"}, {Grammar::CSharp, extractCSharpSymbols}},
};

// The call extractors for every key missing from kCallRows, including the JavaScript, TypeScript,
// Python, PHP and C# keys.
const CallLanguage kGenericCalls = {extractImports, extractCallSites, extractExports};

// The "sql" row is all null, so calls, imports and exports for SQL come back empty.
const CallRow kCallRows[] = {
    {{"go", "golang"}, {extractGoImports, extractGoCallSites, extractGoExports}},
    {{"rb", "ruby"}, {extractRubyImports, extractRubyCallSites, extractRubyExports}},
    {{"rs", "rust"}, {extractRustImports, extractRustCallSites, extractRustExports}},
    {{"sql"}, {nullptr, nullptr, nullptr}},
};

// Scans the rows in order and returns the first one listing the key. Empty slots are skipped, so
// the key "" never matches and gets the fallback.
template <typename Rows>
auto FindRow(const Rows& rows, std::string_view key) -> decltype(&rows[0]) {
  for (const auto& row : rows) {
    for (std::string_view k : row.keys) {
      if (!k.empty() && k == key) return &row;
    }
  }
  return nullptr;
}

}  // namespace

// A key with no row gets the same JavaScript grammar and extractor as the "js" row.
SymbolLanguage SymbolLanguageForKey(std::string_view key) {
  const SymbolRow* row = FindRow(kSymbolRows, key);
  return row ? row->language : SymbolLanguage{Grammar::JavaScript, extractSymbols};
}

CallLanguage CallLanguageForKey(std::string_view key) {
  const CallRow* row = FindRow(kCallRows, key);
  return row ? row->language : kGenericCalls;
}

}  // namespace zov::core::parse
