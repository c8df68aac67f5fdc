/*
 * Tests of Parser and ParsedFile. They cover how language keys pick grammars and extractors,
 * sharing of content and trees between copies, tolerance of broken or random input, the move
 * behaviour, and the lazily built node index, including under concurrent first callers. They also
 * exercise the syntax helpers: the pre-order walk with pruning, the child iteration, TrimSpace,
 * and the JSON forms of the records with their error cases.
 */
#include "core/parse/parser.h"

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/parse/extractors.h"

namespace zov::core::parse {
namespace {

// Keys without a row, such as "tsx", "JS", "Python" and "", are expected to parse as JavaScript,
// whose root is "program".
TEST(Parser, LanguageKeysPickTheGrammar) {
  // The root node type tells the grammar apart.
  struct Case {
    std::string key, source, root;
  };
  const std::vector<Case> cases = {
      {"js", "f()", "program"},          {"typescript", "f()", "program"},
      {"tsx", "f()", "program"},         {"JS", "f()", "program"},
      {"Python", "f()", "program"},      {"", "f()", "program"},
      {"py", "f()\n", "module"},         {"python", "f()\n", "module"},
      {"go", "package p\n", "source_file"}, {"golang", "package p\n", "source_file"},
      {"rb", "f\n", "program"},          {"rs", "fn f() {}\n", "source_file"},
      {"sql", "SELECT 1;\n", "program"}, {"php", "<?php f();\n", "program"},
      {"cs", "class C {}\n", "compilation_unit"}, {"c#", "class C {}\n", "compilation_unit"},
      {"csharp", "class C {}\n", "compilation_unit"},
  };
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ParsedFile f = p.Parse(c.source, c.key);
    EXPECT_EQ(NodeType(f.Root()), c.root);
    // Compares the tree's language with the grammar from the symbol table, not just the root type.
    EXPECT_EQ(ts_tree_language(f.Tree()), GrammarLanguage(SymbolLanguageForKey(c.key).grammar));
  }
  // Ruby's tree is a "program" too: tell it from JavaScript by its language.
  EXPECT_EQ(ts_tree_language(p.Parse(std::string("f\n"), "ruby").Tree()), GrammarLanguage(Grammar::Ruby));
}

// Two symbols are expected: the named function and the unnamed symbol of its function keyword
// token.
TEST(Parser, UnknownKeysUseTheGenericExtractor) {
  Parser p = NewParser();
  for (const char* key : {"tsx", "JS", "jsx", "Python", ""}) {
    SCOPED_TRACE(key);
    ParsedFile f = p.Parse(std::string("function a() {}"), key);
    ASSERT_EQ(f.Symbols.size(), 2u);
    EXPECT_EQ(f.Symbols[0].Name, "a");
  }
}

// The ParsedFile holds the caller's exact string, and its copy holds the same tree.
TEST(Parser, ContentIsSharedNotCopied) {
  auto content = std::make_shared<const std::string>("const x = 1;");
  Parser p = NewParser();
  ParsedFile f = p.Parse(content, "js");
  EXPECT_EQ(f.SharedContent().get(), content.get());
  EXPECT_EQ(f.Content().data(), content->data());

  ParsedFile copy = f;
  EXPECT_EQ(copy.Tree(), f.Tree());
  // Node texts stay valid after the caller and the first copy let go.
  content.reset();
  f = ParsedFile();
  // The first FindNodesOfType here builds the index through the copy's shared block.
  const std::vector<TSNode>& nums = copy.FindNodesOfType("number");
  ASSERT_EQ(nums.size(), 1u);
  EXPECT_EQ(NodeText(nums[0], copy.Content()), "1");
}

TEST(Parser, SyntaxErrorsDoNotFail) {
  Parser p = NewParser();
  ParsedFile f = p.Parse(std::string("function ok() {}\nclass { ) ( let = ;"), "js");
  EXPECT_TRUE(ts_node_has_error(f.Root()));
  ASSERT_FALSE(f.Symbols.empty());
  EXPECT_EQ(f.Symbols[0].Name, "ok");
  EXPECT_NO_THROW(p.AnalyzeFull("import { from ; require(", "js"));
}

// A fixed seed makes the random inputs repeatable. There are 20 blobs of 200 to 999 arbitrary
// bytes, plus prefixes of the JavaScript sample cut every 7 bytes, from empty upward.
TEST(Parser, GarbageNeverFails) {
  // Random bytes and cut-off source through every key: error trees, invalid
  // UTF-8 and stray NULs must give results, not failures.
  std::mt19937 rng(7);
  std::vector<std::string> inputs;
  for (int i = 0; i < 20; i++) {
    std::string s(200 + rng() % 800, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    inputs.push_back(std::move(s));
  }
  const std::string js = "import { a as b } from './x'; class A { m() { return require('y')(this.z.w()); } }";
  for (size_t cut = 0; cut < js.size(); cut += 7) inputs.push_back(js.substr(0, cut));
  Parser p = NewParser();
  for (const char* key : {"js", "py", "go", "rb", "rs", "sql", "php", "cs"}) {
    for (const std::string& in : inputs) {
      FullAnalysis a = p.AnalyzeFull(in, key);
      for (const Symbol& s : a.Symbols) EXPECT_LE(s.Range.Start, s.Range.End);
      ParsedFile f = p.Parse(in, key);
      // The root itself is indexed under its own type, so this list is never empty.
      EXPECT_FALSE(f.FindNodesOfType(NodeType(f.Root())).empty());
    }
  }
}

TEST(Parser, SQLDollarQuotedBodies) {
  // The SQL scanner re-reads its saved tag on every re-lex; debug builds run
  // under LeakSanitizer, which fails this test if a replaced tag is not freed.
  const std::string sql =
      "CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql;\n"
      "CREATE FUNCTION g() RETURNS int AS $body$ BEGIN RETURN 2; END $body$ LANGUAGE plpgsql;\n";
  Parser p = NewParser();
  ParsedFile f = p.Parse(sql, "sql");
  // Each function body has an opening and a closing tag, so two bodies give four dollar_quote
  // nodes.
  EXPECT_EQ(f.FindNodesOfType("dollar_quote").size(), 4u);
  EXPECT_EQ(f.FindNodesOfType("create_function").size(), 2u);
}

TEST(Parser, EmptyContent) {
  Parser p = NewParser();
  ParsedFile f = p.Parse(std::string(), "js");
  EXPECT_TRUE(f.Symbols.empty());
  // Empty content still gives a tree with a root; only the symbol list and the node lists are
  // empty.
  EXPECT_NE(f.Tree(), nullptr);
  EXPECT_TRUE(f.FindNodesOfType("identifier").empty());
  // A default-constructed ParsedFile has no shared block, so it returns the static empty list.
  EXPECT_TRUE(ParsedFile().FindNodesOfType("program").empty());
}

TEST(Parser, MovedParserStillParses) {
  Parser a = NewParser();
  Parser b = std::move(a);
  EXPECT_EQ(b.Parse(std::string("let q = 2"), "js").Symbols.size(), 1u);
  // The moved-from Parser holds only null parsers, so ParseTree throws.
  EXPECT_THROW(a.Parse(std::string("let q = 2"), "js"), Error);
}

TEST(NodeIndex, FindsNamedNodesAndTokensInPreOrder) {
  Parser p = NewParser();
  const std::string src = "function f(a) { return g(a, h(1)); }";
  ParsedFile f = p.Parse(src, "js");

  std::vector<std::string_view> calls;
  for (TSNode n : f.FindNodesOfType("call_expression")) calls.push_back(NodeText(n, f.Content()));
  // The outer call precedes the nested one because the index is in pre-order.
  EXPECT_EQ(calls, (std::vector<std::string_view>{"g(a, h(1))", "h(1)"}));

  EXPECT_EQ(f.FindNodesOfType("function").size(), 1u);  // the keyword token
  // Three "(" tokens: the parameter list, the g call and the h call.
  EXPECT_EQ(f.FindNodesOfType("(").size(), 3u);
  // Five identifiers: f, a, g, a and h.
  EXPECT_EQ(f.FindNodesOfType("identifier").size(), 5u);
  EXPECT_TRUE(f.FindNodesOfType("class_declaration").empty());
  EXPECT_TRUE(f.FindNodesOfType("").empty());
}

// The threads spin until all eight are running, so their first FindNodesOfType calls race into
// call_once together.
TEST(NodeIndex, BuiltOnceUnderConcurrentCallers) {
  std::string src;
  for (int i = 0; i < 2000; i++) src += "function f" + std::to_string(i) + "(a) { return a(" + std::to_string(i) + "); }\n";
  Parser p = NewParser();
  ParsedFile f = p.Parse(src, "js");

  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<const std::vector<TSNode>*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      ready++;
      while (ready < kThreads) {
      }
      seen[t] = &f.FindNodesOfType("call_expression");
    });
  }
  for (auto& t : threads) t.join();
  // One index: every caller got the same list, complete.
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ(seen[t], seen[0]);
  }
  // Each of the 2000 functions holds exactly one call, a(i).
  EXPECT_EQ(seen[0]->size(), 2000u);
}

TEST(Syntax, DeepNestingWalksWithoutStackGrowth) {
  // 100000 nested arrays: a recursive walk would need a stack frame per level.
  const int depth = 100000;
  // "x = " is followed by 100000 nested array literals and ";".
  std::string src = "x = " + std::string(depth, '[') + std::string(depth, ']') + ";";
  Parser p = NewParser();
  FullAnalysis a = p.AnalyzeFull(src, "js");
  EXPECT_TRUE(a.Calls.Calls.empty());
  ParsedFile f = p.Parse(src, "js");
  EXPECT_EQ(f.FindNodesOfType("array").size(), static_cast<size_t>(depth));
}

TEST(Syntax, ChildrenAndWalkOrder) {
  Parser p = NewParser();
  ParsedFile f = p.Parse(std::string("f(a, b)"), "js");
  std::vector<std::string_view> types;
  WalkPreOrder(f.Root(), [&](TSNode n) { types.push_back(NodeType(n)); });
  EXPECT_EQ(types, (std::vector<std::string_view>{"program", "expression_statement", "call_expression", "identifier",
                                                  "arguments", "(", "identifier", ",", "identifier", ")"}));

  // Returning false prunes below a node only.
  types.clear();
  // When the callback returns false, the walk skips that node's descendants but goes on with the
  // rest. Here "arguments" is the last subtree, so it ends the list.
  WalkPreOrder(f.Root(), [&](TSNode n) {
    types.push_back(NodeType(n));
    return NodeType(n) != "arguments";
  });
  EXPECT_EQ(types.back(), "arguments");

  TSNode args = f.FindNodesOfType("arguments")[0];
  std::vector<std::string_view> kids;
  // ForEachChild yields anonymous tokens as well as named children.
  ForEachChild(args, [&](TSNode c) { kids.push_back(NodeText(c, f.Content())); });
  EXPECT_EQ(kids, (std::vector<std::string_view>{"(", "a", ",", "b", ")"}));
  EXPECT_EQ(FirstChildText(args, "identifier", f.Content()), "a");
  EXPECT_FALSE(FirstChildOfType(args, "number").has_value());
}

TEST(Syntax, TrimSpace) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a b \t\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},          // no-break space, ideographic space
      {"\xE2\x80\x83y\xE2\x80\xA8", "y"},      // em space, line separator
      {"\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},      // zero-width space is not white space
      {"é", "é"},
      {" \v\f\r", ""},
  };
  // Leading and trailing ASCII spaces, tabs, newlines, \v, \f and \r are removed, along with the
  // multi-byte spaces marked in the cases. A non-space character such as "é" is left untouched.
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << in;
}

TEST(Records, JSONKeysAndRoundTrip) {
  Symbol s{.Name = "A.m", .Kind = "function", .Range = {{1, 2}, {3, 4}}, .Signature = "function m(x)"};
  // With an empty Value, the JSON form has no "value" key. Range points serialize as [row, column]
  // pairs.
  EXPECT_EQ(CompactJSON(ToJSON(s)),
            R"j({"name":"A.m","kind":"function","range":{"start":[1,2],"end":[3,4]},"signature":"function m(x)"})j");
  s.Value = "1";
  EXPECT_EQ(ToJSON(s)["value"], "1");
  // Parsing the JSON back must give an equal Symbol, Value included.
  EXPECT_EQ(SymbolFromJSON(nlohmann::json::parse(CompactJSON(ToJSON(s)))), s);

  ParsedCalls calls;
  calls.Calls.push_back({.CalleeName = "get", .CalleeObject = "this", .Range = {{0, 0}, {0, 10}}, .IsMethodCall = true});
  calls.Imports.push_back({.Source = "./a", .Named = {{"z", "y"}, {"b", "a"}}, .IsRelative = true});
  calls.Exports = {"run"};
  std::string text = CompactJSON(ToJSON(calls));
  // Keys are camelCase, and the named-import map comes out with its keys sorted, "b" before "z".
  // Empty default and namespace fields still appear.
  EXPECT_EQ(text,
            R"({"calls":[{"calleeName":"get","calleeObject":"this","range":{"start":[0,0],"end":[0,10]},"isMethodCall":true}],)"
            R"("imports":[{"source":"./a","default":"","namespace":"","named":{"b":"a","z":"y"},"isRelative":true,)"
            R"("range":{"start":[0,0],"end":[0,0]}}],"exports":["run"]})");
  EXPECT_EQ(ParsedCallsFromJSON(nlohmann::json::parse(text)), calls);
  // Empty records still carry all three arrays.
  EXPECT_EQ(CompactJSON(ToJSON(ParsedCalls{})), R"({"calls":[],"imports":[],"exports":[]})");

  // A field of the wrong type or a point with one number makes the readers throw Error.
  EXPECT_THROW(SymbolFromJSON(nlohmann::json::parse(R"({"name": 3})")), Error);
  EXPECT_THROW(SymbolFromJSON(nlohmann::json::parse(R"({"range": {"start": [1]}})")), Error);
  EXPECT_THROW(ParsedCallsFromJSON(nlohmann::json::parse(R"({"exports": [1]})")), Error);
}

}  // namespace
}  // namespace zov::core::parse
