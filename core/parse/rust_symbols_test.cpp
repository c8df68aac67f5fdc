/*
 * Table-driven checks of the symbols the parser pulls from Rust source. Each case gives a source
 * text and the exact list of name, kind and signature expected, in order, after Strip drops ranges
 * and values. Every case runs under both the "rs" and "rust" keys, so the two must select the same
 * extraction. A second test checks that an item's range starts at the item itself, past its doc
 * comment and attributes, and that an impl method's qualified and plain entries share one range.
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

TEST(RustSymbols, Table) {
  // why labels the case in SCOPED_TRACE; want is compared as a whole vector, so order and repeated
  // entries both count.
  struct Case {
    const char* why;
    std::string source;
    std::vector<Want> want;
  };
  // The cases pin down these rules. Signatures keep parameters as written but drop modifiers, type
  // parameters and where clauses, and a primitive return type is dropped. Impl methods and
  // provided trait methods appear twice, qualified then plain, while a required trait method
  // appears only qualified. A trait path such as fmt::Display gives way to the implementing type.
  const std::vector<Case> cases = {
      {"no items", "// nothing\n", {}},
      {"no return type", "fn main() {}", {{"main", "function", "fn main()"}}},
      {"a primitive return type is left out", "fn n() -> i32 { 0 }", {{"n", "function", "fn n()"}}},
      {"return types that are kept",
       "fn a() -> Result<(), Error> {}\nfn b() -> &str {}\nfn c() -> () {}\nfn d() -> (u8, u8) {}\n"
       "fn e() -> [u8; 4] {}\nfn f() -> *const u8 {}\nfn g() -> Point {}\nfn h() -> io::Error {}\n",
       {{"a", "function", "fn a() -> Result<(), Error>"}, {"b", "function", "fn b() -> &str"},
        {"c", "function", "fn c() -> ()"}, {"d", "function", "fn d() -> (u8, u8)"},
        {"e", "function", "fn e() -> [u8; 4]"}, {"f", "function", "fn f() -> *const u8"},
        {"g", "function", "fn g() -> Point"}, {"h", "function", "fn h() -> io::Error"}}},
      {"modifiers, type parameters and where clauses are left out",
       "pub async unsafe fn f<T>(x: T) -> Vec<T> where T: Clone {}", {{"f", "function", "fn f(x: T) -> Vec<T>"}}},
      {"parameters keep their line breaks", "fn m(a: u8,\n     b: u8) {}", {{"m", "function", "fn m(a: u8,\n     b: u8)"}}},
      {"impl methods qualified, then plain", "impl Point { fn new() -> Point { Point {} } }",
       {{"Point::new", "function", "fn new() -> Point"}, {"new", "function", "fn new() -> Point"}}},
      {"a generic impl keeps its type arguments", "impl<T> Stack<T> { fn push(&mut self, v: T) {} }",
       {{"Stack<T>::push", "function", "fn push(&mut self, v: T)"}, {"push", "function", "fn push(&mut self, v: T)"}}},
      {"a plain trait name qualifies", "impl Display for Point { fn fmt(&self) {} }",
       {{"Display::fmt", "function", "fn fmt(&self)"}, {"fmt", "function", "fn fmt(&self)"}}},
      {"a trait path is passed over for the type", "impl fmt::Display for Point { fn fmt(&self) {} }",
       {{"Point::fmt", "function", "fn fmt(&self)"}, {"fmt", "function", "fn fmt(&self)"}}},
      {"trait: required once qualified, provided again plain", "trait Shape { fn area(&self) -> f64; fn name(&self) {} }",
       {{"Shape", "type", "trait Shape"}, {"Shape::area", "function", "fn area(&self)"},
        {"Shape::name", "function", "fn name(&self)"}, {"name", "function", "fn name(&self)"}}},
      {"macro_rules", "macro_rules! square { ($x:expr) => { $x * $x }; }",
       {{"square!", "function", "macro_rules! square"}}},
      {"modules, in another file and inline", "mod tests;\nmod inner { fn helper() {} }",
       {{"tests", "module", "mod tests"}, {"inner", "module", "mod inner"}, {"helper", "function", "fn helper()"}}},
      {"static and const", "static mut COUNTER: u32 = 0;\nconst MAX: usize = 8;",
       {{"COUNTER", "variable", "static COUNTER"}, {"MAX", "variable", "const MAX"}}},
      {"structs, enums and type aliases", "pub struct S { a: u8 }\nenum E { A, B }\ntype R = Result<u8, E>;",
       {{"S", "class", "struct S"}, {"E", "class", "enum E"}, {"R", "type", "type R"}}},
      {"a nested function follows the outer one", "fn outer() { fn inner() {} }",
       {{"outer", "function", "fn outer()"}, {"inner", "function", "fn inner()"}}},
      {"impl constants appear once, plain", "impl P { const K: u8 = 1; }", {{"K", "variable", "const K"}}},
  };
  // One parser serves every case under both keys, so one parse must not change the result of the
  // next.
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (const char* key : {"rs", "rust"}) {
      ParsedFile f = p.Parse(c.source, key);
      EXPECT_EQ(Strip(f.Symbols), c.want) << c.source;
    }
  }
}

TEST(RustSymbols, RangesSpanTheWholeItem) {
  Parser p = NewParser();
  // Rows count from 0: the doc comment is row 0 and the attribute row 1. So the struct sits on row
  // 2, and the method sits on row 4 after the two-space indent.
  ParsedFile f = p.Parse(std::string("/// doc\n#[derive(Debug)]\npub struct P;\nimpl P {\n  fn new() {}\n}\n"), "rs");
  // Three symbols: P, then P::new and new from the impl; the impl block gives no symbol of its
  // own.
  ASSERT_EQ(f.Symbols.size(), 3u);
  // "pub struct P;" is 13 bytes, so end column 13 lies just past its semicolon.
  EXPECT_EQ(f.Symbols[0].Range, (Range{{2, 0}, {2, 13}}));  // from pub, attributes outside
  EXPECT_EQ(f.Symbols[1].Range, f.Symbols[2].Range);         // P::new and new
  EXPECT_EQ(f.Symbols[1].Range, (Range{{4, 2}, {4, 13}}));
  // No Rust symbol carries a Value.
  for (const Symbol& s : f.Symbols) EXPECT_EQ(s.Value, "");
}

}  // namespace
}  // namespace zov::core::parse
