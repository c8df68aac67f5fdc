// The source parser: one file's bytes and a language key in, a syntax tree
// and the symbols, imports, exports and calls of the file out.
//
//   Parser p = NewParser();
//   ParsedFile f = p.Parse(std::move(text), "ts");    // TypeScript: JavaScript grammar
//   for (const Symbol& s : f.Symbols) ...
//   FullAnalysis a = p.AnalyzeFull(text, "go");       // symbols and calls from one parse
//
// Language keys are matched exactly: "js", "ts", "javascript", "typescript",
// "py", "python", "go", "golang", "rb", "ruby", "rs", "rust", "sql", "php",
// "cs", "c#", "csharp"; any other key ("tsx", "JS", "") is JavaScript.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/parse/grammars.h"
#include "core/parse/records.h"
#include "core/parse/syntax.h"

namespace zov::core::parse {

// The result of one parse. Copies are shallow: they share the tree, the
// content and the node index, and every node handed out stays valid while any
// copy lives. Nothing changes after Parse returns but the node index, which
// is built once, on the first FindNodesOfType, even under concurrent callers.
class ParsedFile {
 public:
  ParsedFile() = default;

  // The symbols of the language's extractor, in walk order (possibly empty).
  std::vector<Symbol> Symbols;

  // The syntax tree; null only for a default-constructed ParsedFile.
  const TSTree* Tree() const;
  // The root node; a null node when there is no tree.
  TSNode Root() const;
  // The bytes that were parsed, exactly as passed; node texts are cut from it.
  std::string_view Content() const;
  const std::shared_ptr<const std::string>& SharedContent() const;

  // All nodes whose type equals type (anonymous tokens under their text, as
  // "(" or "function"), in pre-order; empty when there are none. Safe to call
  // from several threads at once; the list lives as long as the tree.
  const std::vector<TSNode>& FindNodesOfType(std::string_view type) const;

 private:
  friend class Parser;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Eight tree-sitter parsers, one per grammar, bound when the Parser is made.
// It serves one call at a time: a caller that parses on several threads
// gives each thread its own Parser.
class Parser {
 public:
  Parser();
  ~Parser();
  Parser(Parser&&) noexcept;
  Parser& operator=(Parser&&) noexcept;
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Parses the whole content with the grammar of the key and runs the key's
  // symbol extractor on the root. Syntax errors only mean fewer symbols.
  // Throws zov::Error "parsing failed: <cause>" when no tree comes back.
  ParsedFile Parse(std::shared_ptr<const std::string> content, std::string_view language);
  // As above; the string is moved into the ParsedFile, not copied, when
  // passed as an rvalue.
  ParsedFile Parse(std::string content, std::string_view language);

  // Imports, call sites and exports of the content, by the call table of the
  // key (Go, Ruby and Rust extractors; nothing for SQL; the generic
  // JavaScript/TypeScript extractors for every other key). Errors as Parse.
  ParsedCalls ExtractCalls(std::string_view content, std::string_view language);

  // What Parse and ExtractCalls give together, from a single parse.
  FullAnalysis AnalyzeFull(std::string_view content, std::string_view language);

 private:
  std::shared_ptr<TSTree> ParseTree(std::string_view content, Grammar grammar);
  TSParser* ParserFor(Grammar g) const;

  TSParser* jsParser = nullptr;
  TSParser* pyParser = nullptr;
  TSParser* goParser = nullptr;
  TSParser* rbParser = nullptr;
  TSParser* rsParser = nullptr;
  TSParser* sqlParser = nullptr;
  TSParser* phpParser = nullptr;
  TSParser* csParser = nullptr;
};

// A Parser with its eight grammars bound. Does not fail.
Parser NewParser();

}  // namespace zov::core::parse
