/*
 * Loads every grammar in AllGrammars into one reused tree-sitter parser and parses a small sample,
 * expecting a language of ABI version 14 or later, a tree with no error nodes and at least one
 * named child under the root.
 */
#include "core/parse/grammars.h"

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

namespace zov::core::parse {
namespace {

TEST(Grammars, AllEightLoadAndParse) {
  const std::map<Grammar, std::string> samples = {
      {Grammar::JavaScript, "function f(a) { return a + 1; }"},
      {Grammar::Python, "def f(a):\n    return a + 1\n"},
      {Grammar::Go, "package p\nfunc F(a int) int { return a + 1 }\n"},
      {Grammar::Rust, "fn f(a: i32) -> i32 { a + 1 }\n"},
      {Grammar::PHP, "<?php function f($a) { return $a + 1; }\n"},
      {Grammar::CSharp, "class C { int F(int a) { return a + 1; } }\n"},
      {Grammar::Ruby, "def f(a)\n  a + 1\nend\n"},
      {Grammar::SQL, "CREATE TABLE t (id INT PRIMARY KEY);\n"},
  };
  // Adding a grammar without a sample fails here, before samples.at could throw.
  ASSERT_EQ(samples.size(), AllGrammars.size());
  std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(), ts_parser_delete);
  for (Grammar g : AllGrammars) {
    SCOPED_TRACE(std::string(GrammarName(g)));
    const TSLanguage* lang = GrammarLanguage(g);
    ASSERT_NE(lang, nullptr);
    EXPECT_GE(ts_language_abi_version(lang), 14u);
    // ts_parser_set_language returns false when the language's ABI version is one the library does
    // not accept.
    ASSERT_TRUE(ts_parser_set_language(parser.get(), lang));
    const std::string& src = samples.at(g);
    TSTree* tree = ts_parser_parse_string(parser.get(), nullptr, src.data(), static_cast<uint32_t>(src.size()));
    ASSERT_NE(tree, nullptr);
    TSNode root = ts_tree_root_node(tree);
    // On failure the printed S-expression shows where the error node sits.
    EXPECT_FALSE(ts_node_has_error(root)) << ts_node_string(root);
    EXPECT_GT(ts_node_named_child_count(root), 0u);
    ts_tree_delete(tree);
  }
}

}  // namespace
}  // namespace zov::core::parse
