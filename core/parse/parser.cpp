/*
 * Parses one file's content with the tree-sitter parser chosen by its language key and runs that
 * key's extractors. The Parser owns one tree-sitter parser per grammar, and ParseTree turns bytes
 * into a tree. Parse, ExtractCalls and AnalyzeFull each look up the key's rows in the symbol and
 * call tables and feed the root node to the extractor functions found there. Parse keeps the tree
 * and the content in a ParsedFile::Shared that all copies of the result hold, so every node it
 * hands out stays usable. The per-type node index in that block is built lazily, exactly once,
 * under a once_flag.
 */
#include "core/parse/parser.h"

#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/base/error.h"
#include "core/parse/extractors.h"

namespace zov::core::parse {

namespace {

// Marking the hash as transparent, together with std::equal_to<>, lets nodeIndex.find take a
// std::string_view. Without it, each lookup would first have to build a std::string.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using NodeIndex = std::unordered_map<std::string, std::vector<TSNode>, StringHash, std::equal_to<>>;

}  // namespace

// One block is held by every copy of a ParsedFile, so the tree, the content and the index live
// until the last copy is gone.
struct ParsedFile::Shared {
  std::shared_ptr<TSTree> tree;
  std::shared_ptr<const std::string> content;
  std::once_flag nodeIndexOnce;
  NodeIndex nodeIndex;

  // Files every node, named or anonymous, under its type string. Because the walk is pre-order,
  // each list is in pre-order too. Even empty content gives a root node, so the map is never empty
  // once a tree exists.
  void buildNodeIndex() {
    if (!tree) return;
    WalkPreOrder(ts_tree_root_node(tree.get()), [&](TSNode n) {
      std::string_view type = NodeType(n);
      auto it = nodeIndex.find(type);
      // The key is copied into an owned std::string, so the map does not depend on where the type
      // text is stored.
      if (it == nodeIndex.end()) it = nodeIndex.emplace(std::string(type), std::vector<TSNode>{}).first;
      it->second.push_back(n);
    });
  }
};

const TSTree* ParsedFile::Tree() const { return shared_ ? shared_->tree.get() : nullptr; }

TSNode ParsedFile::Root() const {
  if (!shared_ || !shared_->tree) return TSNode{};
  return ts_tree_root_node(shared_->tree.get());
}

std::string_view ParsedFile::Content() const {
  if (!shared_ || !shared_->content) return {};
  return *shared_->content;
}

// The return type is a reference, so the no-block case needs a static null pointer to refer to; a
// temporary would dangle.
const std::shared_ptr<const std::string>& ParsedFile::SharedContent() const {
  static const std::shared_ptr<const std::string> none;
  return shared_ ? shared_->content : none;
}

// The first call from any thread builds the index. Concurrent first callers wait in call_once
// until the one build ends, and after that the map is only read. A type that is absent, including
// "", gets the shared static empty list.
const std::vector<TSNode>& ParsedFile::FindNodesOfType(std::string_view type) const {
  static const std::vector<TSNode> empty;
  if (!shared_) return empty;
  std::call_once(shared_->nodeIndexOnce, [this] { shared_->buildNodeIndex(); });
  auto it = shared_->nodeIndex.find(type);
  return it == shared_->nodeIndex.end() ? empty : it->second;
}

// Each grammar in AllGrammars gets its own parser, stored in the member that ParserFor later
// returns for that grammar.
Parser::Parser() {
  for (Grammar g : AllGrammars) {
    TSParser* p = ts_parser_new();
    // Binding fails only for an ABI mismatch, which the build rules out.
    ts_parser_set_language(p, GrammarLanguage(g));
    switch (g) {
      case Grammar::JavaScript: jsParser = p; break;
      case Grammar::Python: pyParser = p; break;
      case Grammar::Go: goParser = p; break;
      case Grammar::Ruby: rbParser = p; break;
      case Grammar::Rust: rsParser = p; break;
      case Grammar::SQL: sqlParser = p; break;
      case Grammar::PHP: phpParser = p; break;
      case Grammar::CSharp: csParser = p; break;
    }
  }
}

// A moved-from Parser holds null pointers, so the null check keeps its destructor from deleting
// anything.
Parser::~Parser() {
  for (TSParser* p : {jsParser, pyParser, goParser, rbParser, rsParser, sqlParser, phpParser, csParser}) {
    if (p) ts_parser_delete(p);
  }
}

// The members start as nullptr before the swap, so the source ends up with only null parsers. That
// is why a moved-from Parser throws in ParseTree instead of sharing parsers.
Parser::Parser(Parser&& o) noexcept { *this = std::move(o); }

// Swapping rather than copying hands the assignee's old parsers to the source, whose destructor
// then frees them.
Parser& Parser::operator=(Parser&& o) noexcept {
  if (this != &o) {
    std::swap(jsParser, o.jsParser);
    std::swap(pyParser, o.pyParser);
    std::swap(goParser, o.goParser);
    std::swap(rbParser, o.rbParser);
    std::swap(rsParser, o.rsParser);
    std::swap(sqlParser, o.sqlParser);
    std::swap(phpParser, o.phpParser);
    std::swap(csParser, o.csParser);
  }
  return *this;
}

Parser NewParser() { return Parser(); }

TSParser* Parser::ParserFor(Grammar g) const {
  switch (g) {
    case Grammar::JavaScript: return jsParser;
    case Grammar::Python: return pyParser;
    case Grammar::Go: return goParser;
    case Grammar::Ruby: return rbParser;
    case Grammar::Rust: return rsParser;
    case Grammar::SQL: return sqlParser;
    case Grammar::PHP: return phpParser;
    case Grammar::CSharp: return csParser;
  }
  // Reached only for a Grammar value outside the enumerators; it falls back to the JavaScript
  // parser.
  return jsParser;
}

std::shared_ptr<TSTree> Parser::ParseTree(std::string_view content, Grammar grammar) {
  TSParser* p = ParserFor(grammar);
  if (!p) throw Error("parsing failed: parser was moved from");
  // tree-sitter counts bytes in 32 bits; refuse rather than parse a prefix.
  if (content.size() > std::numeric_limits<uint32_t>::max()) {
    throw Error("parsing failed: content is larger than 4 GiB");
  }
  // Resets the reused parser before each parse, so every parse starts from the beginning of the
  // content.
  ts_parser_reset(p);
  // With no old tree this is a full parse. Syntax errors still yield a tree holding error nodes;
  // only a null return counts as failure.
  TSTree* tree = ts_parser_parse_string(p, nullptr, content.data(), static_cast<uint32_t>(content.size()));
  if (!tree) throw Error(std::string("parsing failed: no syntax tree from the ") + std::string(GrammarName(grammar)) + " parser");
  // The tree is owned by a shared_ptr that frees it with ts_tree_delete, so ParsedFile copies and
  // local callers release it without further code.
  return std::shared_ptr<TSTree>(tree, ts_tree_delete);
}

// A null content pointer is replaced by an empty string, and empty input still parses to a root
// node. The symbols are extracted before the Shared block exists. If ParseTree throws, nothing is
// built.
ParsedFile Parser::Parse(std::shared_ptr<const std::string> content, std::string_view language) {
  if (!content) content = std::make_shared<const std::string>();
  SymbolLanguage lang = SymbolLanguageForKey(language);
  std::shared_ptr<TSTree> tree = ParseTree(*content, lang.grammar);
  ParsedFile f;
  if (lang.symbols) f.Symbols = lang.symbols(ts_tree_root_node(tree.get()), *content);
  f.shared_ = std::make_shared<ParsedFile::Shared>();
  f.shared_->tree = std::move(tree);
  // Moving the caller's pointer in, not copying the string, keeps Content() at the same bytes the
  // nodes were cut from.
  f.shared_->content = std::move(content);
  return f;
}

ParsedFile Parser::Parse(std::string content, std::string_view language) {
  return Parse(std::make_shared<const std::string>(std::move(content)), language);
}

namespace {

// Any extractor left null is skipped and its list stays empty; the "sql" row has all three null.
ParsedCalls RunCallExtractors(const CallLanguage& lang, TSNode root, std::string_view content) {
  ParsedCalls out;
  if (lang.imports) out.Imports = lang.imports(root, content);
  if (lang.calls) out.Calls = lang.calls(root, content);
  if (lang.exports) out.Exports = lang.exports(root, content);
  return out;
}

}  // namespace

// The grammar comes from the symbol table, while the extractors come from the call table. For
// example, "php" parses with the PHP grammar but runs the generic call extractors.
ParsedCalls Parser::ExtractCalls(std::string_view content, std::string_view language) {
  // Symbols would be dropped, and extractors have no side effects: skip them.
  std::shared_ptr<TSTree> tree = ParseTree(content, SymbolLanguageForKey(language).grammar);
  return RunCallExtractors(CallLanguageForKey(language), ts_tree_root_node(tree.get()), content);
}

// Compares function pointers to detect that all four extractors are the generic JavaScript ones.
// Only then does it use the single-walk analyzeJavaScript. Any other key, such as "py" or "php",
// runs the extractors one walk each.
FullAnalysis Parser::AnalyzeFull(std::string_view content, std::string_view language) {
  SymbolLanguage lang = SymbolLanguageForKey(language);
  std::shared_ptr<TSTree> tree = ParseTree(content, lang.grammar);
  TSNode root = ts_tree_root_node(tree.get());
  CallLanguage calls = CallLanguageForKey(language);
  if (lang.symbols == extractSymbols && calls.imports == extractImports && calls.calls == extractCallSites &&
      calls.exports == extractExports) {
    return analyzeJavaScript(root, content);  // one walk instead of four
  }
  FullAnalysis out;
  if (lang.symbols) out.Symbols = lang.symbols(root, content);
  out.Calls = RunCallExtractors(calls, root, content);
  return out;
}

}  // namespace zov::core::parse
