/*
 * Checks the C# symbol extractor through Parser::Parse by comparing each result, after Strip, with
 * expected name, kind and signature triples. Every table case runs under the keys "cs", "c#" and
 * "csharp", so each of them must select the C# grammar and extractor. A separate test pins the
 * source ranges of a type and its method.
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

// Among the cases: a constructor's base initializer is left out of its signature, and tuple and
// ref return types are dropped because their node types are not among those kept. A bare type
// parameter T becomes the return type through the leading identifier, and "record struct" keeps
// only "record". Nested types follow their parent's members because a type's direct members are
// emitted before the walk descends into its body.
TEST(CSharpSymbols, Table) {
  struct Case {
    const char* why;
    std::string source;
    std::vector<Want> want;
  };
  const std::vector<Case> cases = {
      {"using directives only", "using System;\nusing System.IO;", {}},
      {"namespace, class with generic base, constructor without its initializer, method",
       "namespace App { public class Repo : BaseRepo<User>, IRepo {\n"
       "  public Repo(Db db) : base(db) {}\n  public User Find(string name) { return null; } } }",
       {{"App", "module", "namespace App"},
        {"Repo", "class", "class Repo : BaseRepo<User>"},
        {"Repo.Repo", "function", "Repo(Db db)"},
        {"Repo.Find", "function", "User Find(string name)"}}},
      {"file-scoped namespace", "namespace Company.Product;",
       {{"Company.Product", "module", "namespace Company.Product"}}},
      {"return types kept or dropped by their node type",
       "class C {\n"
       "  public async Task<User> GetAsync(int id) {}\n  public void Save() {}\n"
       "  int? Count() {}\n  string[] Names() {}\n  System.IO.Stream Open() {}\n"
       "  public (int, int) Pair() {}\n  ref int R() {}\n}",
       {{"C", "class", "class C"},
        {"C.GetAsync", "function", "Task<User> GetAsync(int id)"},
        {"C.Save", "function", "void Save()"},
        {"C.Count", "function", "int? Count()"},
        {"C.Names", "function", "string[] Names()"},
        {"C.Open", "function", "System.IO.Stream Open()"},
        {"C.Pair", "function", "Pair()"},
        {"C.R", "function", "R()"}}},
      {"type parameter becomes the return type; constraints left out",
       "class C { T Get<T>() where T : new() {} }",
       {{"C", "class", "class C"}, {"C.Get", "function", "T Get()"}}},
      {"explicit interface implementation", "class Conn { void IDisposable.Dispose() {} }",
       {{"Conn", "class", "class Conn"}, {"Conn.Dispose", "function", "void Dispose()"}}},
      {"interface with base and member", "interface IShape : IDrawable { double Area(); }",
       {{"IShape", "interface", "interface IShape : IDrawable"}, {"IShape.Area", "function", "double Area()"}}},
      {"enum with a predefined base type, no members", "enum Color : byte { Red }", {{"Color", "class", "enum Color"}}},
      {"positional record has no members", "public record Person(string First, string Last);",
       {{"Person", "class", "record Person"}}},
      {"record struct with a body", "public record struct Pt(int X) { public void M() {} }",
       {{"Pt", "class", "record Pt"}, {"Pt.M", "function", "void M()"}}},
      {"struct with generic base", "struct S : IEquatable<S> { }", {{"S", "class", "struct S : IEquatable<S>"}}},
      {"nested types after their parent's members",
       "class Outer { void A() {} class Inner { void B() {} } }",
       {{"Outer", "class", "class Outer"},
        {"Outer.A", "function", "void A()"},
        {"Inner", "class", "class Inner"},
        {"Inner.B", "function", "void B()"}}},
      {"nested namespaces each with their own name",
       "namespace A { namespace B.C { } }",
       {{"A", "module", "namespace A"}, {"B.C", "module", "namespace B.C"}}},
      {"delegates take the last identifier",
       "public delegate Task Handler(Event e);\npublic delegate void Done(int code);",
       {{"Handler", "type", "delegate Handler(Event e)"}, {"Done", "type", "delegate Done(int code)"}}},
      {"fields and properties give nothing; a static constructor is a member",
       "class K { public int P { get; set; } int f; static K() {} }",
       {{"K", "class", "class K"}, {"K.K", "function", "K()"}}},
  };
  Parser p = NewParser();
  // All three keys must give identical symbols for every case; any key outside the tables would
  // fall back to JavaScript.
  for (const char* key : {"cs", "c#", "csharp"}) {
    for (const Case& c : cases) {
      EXPECT_EQ(Strip(p.Parse(c.source, key).Symbols), c.want) << key << ": " << c.why;
    }
  }
}

TEST(CSharpSymbols, RangesAreTheDeclarations) {
  Parser p = NewParser();
  std::vector<Symbol> got = p.Parse("class A {\n  void M() {}\n}", "cs").Symbols;
  ASSERT_EQ(got.size(), 2u);
  // Rows and columns start at zero and the end column is one past the last character: the closing
  // brace sits at row 2, column 0, so the end is {2, 1}.
  EXPECT_EQ(got[0].Range, (Range{{0, 0}, {2, 1}}));
  // "  void M() {}" is 13 characters, so the method spans columns 2 to 13 on row 1, which covers
  // just its declaration.
  EXPECT_EQ(got[1].Range, (Range{{1, 2}, {1, 13}}));
  // The C# extractor never fills Value.
  EXPECT_TRUE(got[1].Value.empty());
}

}  // namespace
}  // namespace zov::core::parse
