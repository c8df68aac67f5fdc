/*
 * Tests PHP symbol extraction through the parser. A table of sources is checked against each
 * symbol's expected name, kind and signature in output order, and a full analysis is checked for
 * its ranges and for empty calls and imports.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/parse/parser.h"
#include "core/parse/symbol_table_testing.h"

namespace zov::core::parse {
namespace {

using testing_symbols::Strip;
using testing_symbols::Want;

TEST(PHPSymbols, Table) {
  struct Case {
    const char* why;
    std::string source;
    std::vector<Want> want;
  };
  // Text outside a "<?php" tag yields nothing. The nested-function case shows the order: methods
  // are listed with their class before the walk reaches the function inside a.
  const std::vector<Case> cases = {
      {"namespace, class with base, method with bare-name signature",
       "<?php\nnamespace App\\Models;\n"
       "class User extends Model implements A, B {\n"
       "  use T; const X = 1; public $p;\n"
       "  public function save(array $options = []): bool { return true; }\n}\n",
       {{"App\\Models", "module", "namespace App\\Models"},
        {"User", "class", "class User extends Model"},
        {"User::save", "function", "function save(array $options = [])"}}},
      {"trait with its methods; interface alone",
       "<?php trait Timestamps { public function touch() {} }\ninterface Shape { public function area(); }",
       {{"Timestamps", "class", "trait Timestamps"},
        {"Timestamps::touch", "function", "function touch()"},
        {"Shape", "interface", "interface Shape"}}},
      {"qualified base kept as written",
       "<?php class Q extends \\Illuminate\\Database\\Eloquent\\Model {}",
       {{"Q", "class", "class Q extends \\Illuminate\\Database\\Eloquent\\Model"}}},
      {"function in an if block; closures and arrow functions give nothing",
       "<?php if (true) { function format_price($p, $c = 'USD') { $f = function($q) {}; $g = fn($x) => $x; } }",
       {{"format_price", "function", "function format_price($p, $c = 'USD')"}}},
      {"function nested in a method comes after the methods",
       "<?php class C { function a() { function inner($z) {} } function b() {} }",
       {{"C", "class", "class C"},
        {"C::a", "function", "function a()"},
        {"C::b", "function", "function b()"},
        {"inner", "function", "function inner($z)"}}},
      {"braced global namespace has an empty name",
       "<?php namespace { function g() {} }",
       {{"", "module", "namespace "}, {"g", "function", "function g()"}}},
      {"enum and anonymous class methods give nothing",
       "<?php enum Suit: string { case H = 'h'; public function label() {} }\n$o = new class { function m() {} };",
       {}},
      {"no <?php tag: text only", "class User {}\nfunction f() {}", {}},
      {"empty file", "", {}},
  };
  // One parser serves every case.
  Parser p = NewParser();
  for (const Case& c : cases) {
    EXPECT_EQ(Strip(p.Parse(c.source, "php").Symbols), c.want) << c.why;
  }
}

TEST(PHPSymbols, RangesAreTheDefinitionsAndCallsAreEmpty) {
  Parser p = NewParser();
  FullAnalysis a = p.AnalyzeFull("<?php\nclass A {\n  function m() {}\n}\n", "php");
  ASSERT_EQ(a.Symbols.size(), 2u);
  // Rows and columns are zero-based, and the class runs from row 1, column 0 to just past its
  // closing brace on row 3.
  EXPECT_EQ(a.Symbols[0].Range, (Range{{1, 0}, {3, 1}}));
  // "  function m() {}" is 17 characters long, so the method ends at column 17 of row 2.
  EXPECT_EQ(a.Symbols[1].Range, (Range{{2, 2}, {2, 17}}));
  EXPECT_TRUE(a.Calls.Calls.empty());
  EXPECT_TRUE(a.Calls.Imports.empty());
}

}  // namespace
}  // namespace zov::core::parse
