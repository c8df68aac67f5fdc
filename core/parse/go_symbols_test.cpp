/*
 * Checks Go symbol extraction end to end through the Parser: each table case prepends a package
 * clause, parses with the "go" key and compares the symbols, flattened by Show, in order. Further
 * tests pin the zero-based ranges of specs on the "golang" key, check that Value stays empty, and
 * check that a syntax error still leaves the symbols before it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/parse/parser.h"

namespace zov::core::parse {
namespace {

// "name|kind|signature"
std::vector<std::string> Show(const std::vector<Symbol>& symbols) {
  std::vector<std::string> out;
  // Joining the fields with "|" makes the order and every field part of the comparison, so a
  // reordered, renamed or extra symbol fails the case.
  for (const Symbol& s : symbols) out.push_back(s.Name + "|" + s.Kind + "|" + s.Signature);
  return out;
}

TEST(GoSymbols, Table) {
  struct Case {
    const char* why;
    std::string source;  // after the package clause
    std::vector<std::string> want;
  };
  // Each case holds a reason shown by SCOPED_TRACE, the source and the expected rows; an empty
  // want, as for imports only, means no symbols at all.
  const std::vector<Case> cases = {
      {"parenthesised results", "func Load(path string) (*Config, error) { return nil, nil }",
       {"Load|function|func Load(path string) (*Config, error)"}},
      {"single result", "func Close() error { return nil }", {"Close|function|func Close() error"}},
      {"type parameters are left out", "func Map[T any](xs []T) []T { return xs }",
       {"Map|function|func Map(xs []T) []T"}},
      {"array results are not taken", "func Size() [4]byte { return [4]byte{} }", {"Size|function|func Size()"}},
      {"qualified, map and channel results", "func A() io.Reader\nfunc B() map[string]int\nfunc C() <-chan int",
       {"A|function|func A() io.Reader", "B|function|func B() map[string]int", "C|function|func C() <-chan int"}},
      {"pointer receiver", "func (s *Server) Start(ctx context.Context) error { return nil }",
       {"*Server.Start|function|func (*Server) Start(ctx context.Context) error"}},
      {"value receiver", "func (s Server) Start() {}", {"Server.Start|function|func (Server) Start()"}},
      {"unnamed receiver", "func (*Server) Stop() {}", {"*Server.Stop|function|func (*Server) Stop()"}},
      {"generic pointer receiver keeps its whole text", "func (t *Tree[K, V]) Put(k K, v V) {}",
       {"*Tree[K, V].Put|function|func (*Tree[K, V]) Put(k K, v V)"}},
      {"generic value receiver is not named", "func (l List[T]) Len() int { return 0 }",
       {"Len|function|func Len() int"}},
      {"method with parenthesised results", "func (c *C) Get(k string) (v int, ok bool) { return }",
       {"*C.Get|function|func (*C) Get(k string) (v int, ok bool)"}},
      {"struct type", "type Config struct { Path string }", {"Config|class|type Config struct"}},
      {"interface type", "type Store interface { Get() }", {"Store|interface|type Store interface"}},
      {"other type", "type ID string", {"ID|type|type ID"}},
      {"generic struct", "type List[T any] struct { items []T }", {"List|class|type List struct"}},
      {"grouped types skip aliases", "type (\n\tA int\n\tB = int\n)", {"A|type|type A"}},
      {"names of one spec", "var a, b int", {"a|variable|var a int", "b|variable|var b int"}},
      {"const without type", "const Max = 10", {"Max|variable|const Max"}},
      {"grouped consts and vars", "const (\n\tX = iota\n\tY\n)\nvar (\n\tp *T\n\tq []string\n)",
       {"X|variable|const X", "Y|variable|const Y", "p|variable|var p *T", "q|variable|var q []string"}},
      {"func type", "var handler func(int) error", {"handler|function|var handler func(int) error"}},
      {"a type name beginning with func", "var t funcTable", {"t|function|var t funcTable"}},
      {"array type", "var buf [8]byte", {"buf|variable|var buf [8]byte"}},
      {"declarations in a body follow their function",
       "func Run() {\n\tvar count int\n\tx := 1\n\t_ = x\n\tf := func() {}\n\t_ = f\n}\nfunc Next() {}",
       {"Run|function|func Run()", "count|variable|var count int", "Next|function|func Next()"}},
      {"package clause and imports only", "import \"fmt\"\nimport (\n\t\"os\"\n)", {}},
  };
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The trailing newline ends the last declaration; the source is printed when a case fails.
    EXPECT_EQ(Show(p.Parse("package p\n\n" + c.source + "\n", "go").Symbols), c.want) << c.source;
  }
}

TEST(GoSymbols, Ranges) {
  Parser p = NewParser();
  // The "golang" key reaches the same Go extraction as "go", giving the type A and the two names a
  // and b.
  ParsedFile f = p.Parse(std::string("package p\ntype (\n\tA int\n)\nvar a, b int\n"), "golang");
  ASSERT_EQ(f.Symbols.size(), 3u);
  // Row 2 is "\tA int", so the range spans columns 1 to 6 and leaves out the tab.
  EXPECT_EQ(f.Symbols[0].Range, (Range{{2, 1}, {2, 6}}));  // the var_spec node's, not the declaration's
  // The spec "a, b int" on row 4 spans columns 4 to 12, after "var ", rather than the whole
  // declaration from column 0.
  EXPECT_EQ(f.Symbols[1].Range, (Range{{4, 4}, {4, 12}}));
  // Both names of one spec share its range.
  EXPECT_EQ(f.Symbols[2].Range, f.Symbols[1].Range);
  // Go extraction never fills Value.
  for (const Symbol& s : f.Symbols) EXPECT_TRUE(s.Value.empty());
}

TEST(GoSymbols, SyntaxErrorsOnlyMeanFewerSymbols) {
  Parser p = NewParser();
  // The receiver list and the struct body are left open; parsing still returns a file, and the
  // errors only cost the later symbols.
  ParsedFile f = p.Parse(std::string("package p\nfunc Good() {}\nfunc (x {\ntype T struct {\n"), "go");
  // ASSERT stops the test before indexing an empty vector.
  ASSERT_FALSE(f.Symbols.empty());
  EXPECT_EQ(f.Symbols[0].Name, "Good");
}

}  // namespace
}  // namespace zov::core::parse
