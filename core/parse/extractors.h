// The extractor contracts and the language-key dispatch behind Parse,
// ExtractCalls and AnalyzeFull.
//
// An extractor is a pure function of a syntax tree's root and the parsed
// bytes; it never fails (missing parts leave strings empty or yield nothing).
// Each language's extractors live in their own file (python_symbols.cpp,
// go_imports.cpp, ...) and are declared below; a language is switched on by
// naming its functions in its row of the tables in languages.cpp. A row
// whose extractor is still null gives empty results.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/parse/grammars.h"
#include "core/parse/records.h"
#include "core/parse/syntax.h"

namespace zov::core::parse {

using SymbolExtractor = std::vector<Symbol> (*)(TSNode root, std::string_view content);
using ImportExtractor = std::vector<Import> (*)(TSNode root, std::string_view content);
using CallSiteExtractor = std::vector<CallSite> (*)(TSNode root, std::string_view content);
using ExportExtractor = std::vector<std::string> (*)(TSNode root, std::string_view content);

// What a language key selects for Parse: the grammar and the symbol
// extractor (null: no symbols).
struct SymbolLanguage {
  Grammar grammar = Grammar::JavaScript;
  SymbolExtractor symbols = nullptr;
};

// What a language key selects for ExtractCalls and AnalyzeFull (null: an
// empty list).
struct CallLanguage {
  ImportExtractor imports = nullptr;
  CallSiteExtractor calls = nullptr;
  ExportExtractor exports = nullptr;
};

// The key tables, matched exactly and case-sensitively; every key that they
// do not list (the empty key, "tsx", "JS", ...) selects JavaScript and the
// generic extractors. The call table is shorter: only Go, Ruby, Rust and SQL
// have rows of their own.
SymbolLanguage SymbolLanguageForKey(std::string_view key);
CallLanguage CallLanguageForKey(std::string_view key);

// Generic JavaScript/TypeScript extractors (js_symbols.cpp, js_imports.cpp).
std::vector<Symbol> extractSymbols(TSNode root, std::string_view content);
std::vector<Import> extractImports(TSNode root, std::string_view content);
std::vector<CallSite> extractCallSites(TSNode root, std::string_view content);
std::vector<std::string> extractExports(TSNode root, std::string_view content);
// All four from one walk: the same lists as the four extractors above.
FullAnalysis analyzeJavaScript(TSNode root, std::string_view content);

// Other languages' extractors, each defined in its own file.
std::vector<Symbol> extractPythonSymbols(TSNode root, std::string_view content);  // python_symbols.cpp
std::vector<Symbol> extractGoSymbols(TSNode root, std::string_view content);      // go_symbols.cpp
std::vector<Symbol> extractRubySymbols(TSNode root, std::string_view content);    // ruby_symbols.cpp
std::vector<Symbol> extractRustSymbols(TSNode root, std::string_view content);    // rust_symbols.cpp
std::vector<Symbol> extractSQLSymbols(TSNode root, std::string_view content);     // sql_symbols.cpp
std::vector<Symbol> extractPHPSymbols(TSNode root, std::string_view content);     // php_symbols.cpp
std::vector<Symbol> extractCSharpSymbols(TSNode root, std::string_view content);  // csharp_symbols.cpp

std::vector<Import> extractGoImports(TSNode root, std::string_view content);  // go_imports.cpp
std::vector<CallSite> extractGoCallSites(TSNode root, std::string_view content);
std::vector<std::string> extractGoExports(TSNode root, std::string_view content);

std::vector<Import> extractRubyImports(TSNode root, std::string_view content);  // ruby_imports.cpp
std::vector<CallSite> extractRubyCallSites(TSNode root, std::string_view content);
std::vector<std::string> extractRubyExports(TSNode root, std::string_view content);

std::vector<Import> extractRustImports(TSNode root, std::string_view content);  // rust_imports.cpp
std::vector<CallSite> extractRustCallSites(TSNode root, std::string_view content);
std::vector<std::string> extractRustExports(TSNode root, std::string_view content);

}  // namespace zov::core::parse
