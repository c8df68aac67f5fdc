/*
 * Checks unit extraction through Summary, which flattens a FileUnits into an ordered map from key
 * string to "kind|signature". Along the way Summary asserts that each map key matches its unit's
 * own key and that Kind equals Key.Kind. A table of cases, each a language key, a source and the
 * exact expected map, covers what each walker finds and what it skips. A second test checks stored
 * content, child lists, duplicate keys and how stable the digests are. Every source uses the path
 * "p", so keys read "p::...".
 */
#include "core/merge/units.h"

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zov::core::merge {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// key string -> "kind|signature"
std::map<std::string, std::string> Summary(const FileUnits& fu) {
  std::map<std::string, std::string> out;
  for (const auto& [key, u] : fu.Units) {
    // Catches a unit filed under a key string other than its own.
    EXPECT_EQ(key, u->Key.String());
    EXPECT_EQ(u->Kind, u->Key.Kind);
    out[key] = u->Kind + "|" + u->Signature;
  }
  return out;
}

struct Case {
  const char* lang;
  const char* source;
  // The complete expected summary; any extra or missing unit fails the case.
  std::map<std::string, std::string> units;
};

TEST(ExtractUnits, UnitsByLanguage) {
  // Among the expectations: a later `let f` replaces `function f`, "java" falls through to the
  // JavaScript walk while "go" yields nothing, decorated Python definitions and assignments are
  // absent, and Rust `const X` makes no unit.
  const Case cases[] = {
      {"js", "export function f(a) {}\n", {{"p::f", "function|function f(a)"}}},
      {"js", "const a = 1, b = () => 2;\n", {{"p::a", "const|const a"}, {"p::b", "function|const b = () => ..."}}},
      {"js", "const g = function (a) {};\n", {{"p::g", "const|const g"}}},
      {"js", "let f = x => x;\n", {{"p::f", "function|let f"}}},
      {"js", "var {a, b} = o;\n", {}},
      {"js", "import x from 'y';\n", {{"p::import:import x from 'y';", "import|"}}},
      {"js", "class W { render(props) {} static async s() {} }\n",
       {{"p::W", "class|class W"}, {"p::W.render", "method|render(props)"}, {"p::W.s", "method|s()"}}},
      {"js", "function f() {}\nlet f = 1;\n", {{"p::f", "variable|let f"}}},
      {"js", "function inner() { function deep() {} }\nfoo();\n", {{"p::inner", "function|function inner()"}}},
      {"java", "function f() {}\n", {{"p::f", "function|function f()"}}},
      {"go", "package a\nfunc F() {}\n", {}},
      {"js", "", {}},
      {"py", "@dec\ndef f(): pass\ndef g(a, b) -> int: pass\nimport os\nfrom a import b\nX = 1\n",
       {{"p::g", "function|def g(a, b)"}, {"p::import:import os", "import|"}, {"p::import:from a import b", "import|"}}},
      {"py", "class C(Base):\n  def m(self, x): pass\n  @property\n  def p(self): pass\n",
       {{"p::C", "class|class C"}, {"p::C.m", "method|def m(self, x)"}}},
      {"rb", "require 'json'\ndef top(a) end\nclass C < B\n  def self.build(x) end\n  def run; end\nend\n",
       {{"p::import:require 'json'", "import|"},
        {"p::top", "function|def top(a)"},
        {"p::C", "class|class C"},
        {"p::C.build", "method|def self.build(x)"},
        {"p::C.run", "method|def run"}}},
      {"rb", "module M\n  class N\n    def x; end\n  end\n  def y; end\nend\ndef Config.load; end\n",
       {{"p::M", "module|module M"}, {"p::M.y", "method|def y"}}},
      {"rb", "def f\n  require 'x'\nend\n", {{"p::f", "function|def f"}}},
      {"rs", "fn f() -> i32 { 1 }\nfn g() -> Vec<u8> { vec![] }\nstruct S;\nenum E { A }\nuse std::fmt;\nconst X: u8 = 1;\n",
       {{"p::f", "function|fn f()"},
        {"p::g", "function|fn g() -> Vec<u8>"},
        {"p::S", "class|struct S"},
        {"p::E", "class|enum E"},
        {"p::import:use std::fmt;", "import|"}}},
      {"rs", "mod a { mod b { impl T { fn f() {} fn g() {} } } }\ntrait Tr { fn x(&self); }\nmod c;\n",
       {{"p::a", "module|mod a"},
        {"p::a.b", "module|mod b"},
        {"p::a.b.T.f", "function|fn f()"},
        {"p::a.b.T.g", "function|fn g()"},
        {"p::Tr", "class|trait Tr"},
        {"p::Tr.x", "function|fn x(&self)"},
        {"p::c", "module|mod c"}}},
      // Trait implementations are keyed by the implementing type.
      {"rs", "impl Display for Point { fn fmt(&self) {} }\nimpl Display for Line { fn fmt(&self) {} }\n",
       {{"p::Point.fmt", "function|fn fmt(&self)"}, {"p::Line.fmt", "function|fn fmt(&self)"}}},
  };
  // One Extractor is reused across every case and language.
  Extractor x = NewExtractor();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + ": " + c.source);
    EXPECT_EQ(Summary(x.ExtractUnits("p", c.source, c.lang)), c.units);
  }
}

TEST(ExtractUnits, ContentHashAndChildren) {
  Extractor x = NewExtractor();
  // The "ts" key goes through the JavaScript walk; the getter and setter of x both become children
  // of C.
  FileUnits fu = x.ExtractUnits("p", "export function f(a) {}\n\n\nclass C { get x() {} set x(v) {} }\n", "ts");
  EXPECT_EQ(fu.Units.at("p::f")->Content, "function f(a) {}");
  const auto& cls = fu.Units.at("p::C");
  ASSERT_EQ(cls->Children.size(), 2u);
  EXPECT_EQ(cls->Children[0]->Signature, "x()");
  // The map keeps the setter, which comes later, while Children keeps both.
  EXPECT_EQ(fu.Units.at("p::C.x")->Signature, "x(v)");  // the later one
  // The four units are f, C and the two x methods.
  EXPECT_EQ(fu.All.size(), 4u);                           // duplicates kept in order

  // White space inside a unit changes its digest; blank lines between units do not.
  auto digest = [&](const char* src, const char* key) { return x.ExtractUnits("p", src, "js").Units.at(key)->BodyHash; };
  EXPECT_NE(digest("function f() {}\n", "p::f"), digest("function f() { }\n", "p::f"));
  EXPECT_EQ(digest("function f() {}\nfunction g() {}\n", "p::g"), digest("function f() {}\n\n\nfunction g() {}\n", "p::g"));
  // An empty path leaves only the file name and the separator.
  EXPECT_EQ((UnitKey{"p", {}, ""}.String()), "p::");
}

}  // namespace
}  // namespace zov::core::merge
