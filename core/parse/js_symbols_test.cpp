/*
 * Table-driven checks of the JavaScript symbol extractor through Parser::Parse. Strip reduces each
 * Symbol to its name, kind, signature and value, so that the rows compare with EXPECT_EQ.
 * operator== and PrintTo give gtest equality and readable failure output. The separate tests pin
 * the ranges as zero-based rows with byte columns and an exclusive end, signatures that span
 * lines, and values kept at full length.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/parse/parser.h"

namespace zov::core::parse {
namespace {

// name, kind, signature, value; ranges are checked where a case is about them.
struct Want {
  std::string name, kind, signature, value;
};

// Drops Range, so the table rows can be written without positions.
std::vector<Want> Strip(const std::vector<Symbol>& symbols) {
  std::vector<Want> out;
  for (const Symbol& s : symbols) out.push_back({s.Name, s.Kind, s.Signature, s.Value});
  return out;
}

// EXPECT_EQ on std::vector<Want> finds this operator by argument-dependent lookup in the same
// namespace.
bool operator==(const Want& a, const Want& b) {
  return a.name == b.name && a.kind == b.kind && a.signature == b.signature && a.value == b.value;
}

// gtest's printer hook for Want: a failing case shows the four fields instead of raw bytes.
void PrintTo(const Want& w, std::ostream* os) {
  *os << "{" << w.name << ", " << w.kind << ", " << w.signature << ", " << w.value << "}";
}

TEST(JSSymbols, Table) {
  // why becomes the SCOPED_TRACE label, so a failing row names itself.
  struct Case {
    const char* why;
    std::string source;
    std::vector<Want> want;
  };
  const std::vector<Case> cases = {
      {"declaration, then the unnamed symbol of its own function keyword",
       "function add(a, b) { return a + b }",
       {{"add", "function", "function add(a, b)", ""}, {"", "function", "() => ...", ""}}},
      {"methods follow their class, joined to the class name",
       "class A { m(x) {} static s() {} }",
       {{"A", "class", "class A", ""}, {"A.m", "function", "function m(x)", ""}, {"A.s", "function", "function s()", ""}}},
      {"each declarator with its trimmed initializer",
       "const a = 1, b = f();",
       {{"a", "variable", "const a", "1"}, {"b", "variable", "const b", "f()"}}},
      {"arrow without a name keeps both pairs of parentheses",
       "let g = (x, y) => x + y;",
       {{"g", "function", "((x, y)) => ...", ""}}},
      {"an arrow's bare body identifier is taken as its name",
       "let h = (x, y) => x;",
       {{"h", "function", "function x(x, y)", ""}}},
      {"bare parameter is the first identifier", "var k = v => 1;", {{"k", "function", "function v", ""}}},
      {"anonymous default class yields nothing", "export default class {}", {}},
      {"class expression is a variable", "const C = class {}", {{"C", "variable", "const C", "class {}"}}},
      {"function expression is a variable, then its keyword token",
       "const f = function () {}",
       {{"f", "variable", "const f", "function () {}"}, {"", "function", "() => ...", ""}}},
      {"destructuring from a plain name takes that name, no value",
       "const { a, b } = opts;",
       {{"opts", "variable", "const opts", ""}}},
      {"destructuring from a call has no name", "const [a, b] = g();", {}},
      {"a plain name initializer is a value", "let x = y;", {{"x", "variable", "const x", "y"}}},
      {"no initializer, no value; let and var still say const", "let z; var w;",
       {{"z", "variable", "const z", ""}, {"w", "variable", "const w", ""}}},
      {"exported declarations are met below the export",
       "export function e() {}\nexport const n = 2;",
       {{"e", "function", "function e()", ""}, {"", "function", "() => ...", ""}, {"n", "variable", "const n", "2"}}},
      {"nested declarations count; methods come before the body's contents",
       "class B { run() { function inner() {} let q = 1; } }",
       {{"B", "class", "class B", ""},
        {"B.run", "function", "function run()", ""},
        {"inner", "function", "function inner()", ""},
        {"", "function", "() => ...", ""},
        {"q", "variable", "const q", "1"}}},
      {"private and computed method names are empty",
       "class P { #hid() {} ['k']() {} get size() {} }",
       {{"P", "class", "class P", ""}, {"P.", "function", "(()) => ...", ""}, {"P.", "function", "(()) => ...", ""},
        {"P.size", "function", "function size()", ""}}},
      {"constructor and static async generator method", "class D { constructor(x) {} static async *g(y) {} }",
       {{"D", "class", "class D", ""}, {"D.constructor", "function", "function constructor(x)", ""},
        {"D.g", "function", "function g(y)", ""}}},
      {"generator declaration yields only its keyword token", "function* gen() {}",
       {{"", "function", "() => ...", ""}}},
      {"for-loop header variables", "for (let i = 0; i < 3; i++) {}", {{"i", "variable", "const i", "0"}}},
      {"async is no part of the signature", "async function go(a) {}",
       {{"go", "function", "function go(a)", ""}, {"", "function", "() => ...", ""}}},
      {"empty content", "", {}},
  };
  // One Parser is reused for every case; the calls are sequential, as a Parser requires.
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ParsedFile f = p.Parse(c.source, "js");
    EXPECT_EQ(Strip(f.Symbols), c.want) << c.source;
  }
}

// The declaration spans columns 0 to 35 of the 35-byte line, so the end is exclusive. The second
// symbol is the function keyword token, at columns 0 to 8.
TEST(JSSymbols, RangesAreOfTheNodeRead) {
  Parser p = NewParser();
  ParsedFile f = p.Parse(std::string("function add(a, b) { return a + b }"), "js");
  ASSERT_EQ(f.Symbols.size(), 2u);
  EXPECT_EQ(f.Symbols[0].Range, (Range{{0, 0}, {0, 35}}));
  EXPECT_EQ(f.Symbols[1].Range, (Range{{0, 0}, {0, 8}}));

  f = p.Parse(std::string("let a = 1,\n  b = 2;"), "js");
  ASSERT_EQ(f.Symbols.size(), 2u);
  // The second declarator "b = 2" starts after two spaces of indentation on row 1 and ends at
  // column 7, just past "2".
  EXPECT_EQ(f.Symbols[1].Range, (Range{{1, 2}, {1, 7}}));
}

// Symbol 0 is s, 1 is f, and 2 is the keyword token of f.
TEST(JSSymbols, ColumnsCountBytes) {
  // "é" is two bytes: the declaration starts at byte column 14, character 13.
  Parser p = NewParser();
  ParsedFile f = p.Parse(std::string("let s = 'é'; function f() {}"), "js");
  ASSERT_EQ(f.Symbols.size(), 3u);
  EXPECT_EQ(f.Symbols[1].Name, "f");
  EXPECT_EQ(f.Symbols[1].Range.Start, (Point{0, 14}));
  // The value keeps the quotes of the string literal.
  EXPECT_EQ(f.Symbols[0].Value, "'é'");
}

// The "ts" key parses with the JavaScript grammar. The signature is cut straight from the source,
// so it keeps the newline and the indentation.
TEST(JSSymbols, SignatureSpansLinesWithItsParameters) {
  Parser p = NewParser();
  ParsedFile f = p.Parse(std::string("function m(a,\n  b) {}"), "ts");
  ASSERT_FALSE(f.Symbols.empty());
  EXPECT_EQ(f.Symbols[0].Signature, "function m(a,\n  b)");
}

TEST(JSSymbols, ValueIsNeverCut) {
  std::string big(100000, 'x');
  Parser p = NewParser();
  ParsedFile f = p.Parse("const v = \"" + big + "\";", "js");
  ASSERT_EQ(f.Symbols.size(), 1u);
  // Plus two for the quotes around the 100000 characters.
  EXPECT_EQ(f.Symbols[0].Value.size(), big.size() + 2);
}

}  // namespace
}  // namespace zov::core::parse
