/*
 * Tests the Go extractors through Parser::ExtractCalls with the key "go". Imports are rendered as
 * source|default|namespace|rel strings and call sites as object.name, so each table row can be
 * compared as a list of strings. Sources get a package clause prepended, and call bodies are also
 * wrapped in a function, so each fragment parses as a whole file. A final test checks that
 * AnalyzeFull under "golang" agrees with ExtractCalls.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/parse/parser.h"

namespace zov::core::parse {
namespace {

// "source|default|namespace|rel" (rel or pkg)
std::string Show(const Import& i) {
  // Empty fields leave adjacent pipes, so a dot import shows as "strings||.|pkg".
  return i.Source + "|" + i.Default + "|" + i.Namespace + "|" + (i.IsRelative ? "rel" : "pkg");
}

// "object.name" for method calls, "name" for plain ones.
std::string Show(const CallSite& c) { return c.IsMethodCall ? c.CalleeObject + "." + c.CalleeName : c.CalleeName; }

template <typename T>
std::vector<std::string> ShowAll(const std::vector<T>& v) {
  std::vector<std::string> out;
  for (const T& x : v) out.push_back(Show(x));
  return out;
}

TEST(GoImports, Imports) {
  struct Case {
    const char* why;
    std::string source;  // after the package clause
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"no alias", "import \"fmt\"", {"fmt|fmt||pkg"}},
      {"alias", "import j \"encoding/json\"", {"encoding/json|j||pkg"}},
      {"dot import", "import . \"strings\"", {"strings||.|pkg"}},
      {"blank import", "import _ \"embed\"", {"embed|_||pkg"}},
      {"below an internal directory", "import \"app/internal/store\"", {"app/internal/store|store||rel"}},
      {"parent directory", "import \"../shared\"", {"../shared|shared||rel"}},
      {"same directory", "import \"./sub\"", {"./sub|sub||rel"}},
      {"major version suffix", "import \"mod/pkg/v2\"", {"mod/pkg/v2|v2||pkg"}},
      {"internal needs a slash before it", "import \"internal/x\"", {"internal/x|x||pkg"}},
      {"internal needs a slash after it", "import \"a/internal\"", {"a/internal|internal||pkg"}},
      {"raw string path", "import `net/http`", {"net/http|http||pkg"}},
      {"grouped, in order", "import (\n\t\"a\"\n\tb \"c/d\"\n)", {"a|a||pkg", "c/d|b||pkg"}},
      {"several declarations", "import \"x\"\nimport (\n\t\"y\"\n)", {"x|x||pkg", "y|y||pkg"}},
      {"no imports", "func F() {}", {}},
  };
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ParsedCalls got = p.ExtractCalls("package p\n" + c.source + "\n", "go");
    EXPECT_EQ(ShowAll(got.Imports), c.want) << c.source;
    // The Go extractor never fills the named-import list.
    for (const Import& i : got.Imports) EXPECT_TRUE(i.Named.empty());
  }
}

TEST(GoImports, ImportRangeIsTheSpec) {
  Parser p = NewParser();
  ParsedCalls got = p.ExtractCalls("package p\nimport (\n\tj \"encoding/json\"\n)\n", "go");
  ASSERT_EQ(got.Imports.size(), 1u);
  // The tab counts as one column, and j "encoding/json" is 17 characters, so the spec spans
  // columns 1 to 18 of row 2, excluding the parentheses.
  EXPECT_EQ(got.Imports[0].Range, (Range{{2, 1}, {2, 18}}));
}

TEST(GoImports, CallSites) {
  struct Case {
    const char* why;
    std::string body;  // inside a function
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"plain call", "run(x)", {"run"}},
      {"package-qualified calls are method calls", "fmt.Println(x)", {"fmt.Println"}},
      {"chain: leftmost identifier, last field", "s.client.Do(req)", {"s.Do"}},
      {"chain from a call", "newServer().Start()", {"(call).Start", "newServer"}},
      {"index expression object stays empty", "items[0].Close()", {".Close"}},
      {"parenthesised name", "(handler)(w, r)", {"handler"}},
      {"parenthesised function literal still counts, unnamed", "(func() {})()", {""}},
      {"built-ins are not filtered", "_ = len(xs)", {"len"}},
      {"outer call first", "x.y().z()", {"(call).z", "x.y"}},
      {"call of a call: only the inner", "f()()", {"f"}},
      {"index callee yields none", "handlers[i](x)", {}},
      {"calls in arguments after their call", "a(b(c.d()))", {"a", "b", "c.d"}},
  };
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ParsedCalls got = p.ExtractCalls("package p\nfunc F() {\n\t" + c.body + "\n}\n", "go");
    EXPECT_EQ(ShowAll(got.Calls), c.want) << c.body;
  }

  ParsedCalls got = p.ExtractCalls("package p\nfunc F() { fmt.Println(x) }\n", "go");
  ASSERT_EQ(got.Calls.size(), 1u);
  // "func F() { " is 11 characters and the call is 14, so the call covers columns 11 to 25 of row
  // 1.
  EXPECT_EQ(got.Calls[0].Range, (Range{{1, 11}, {1, 25}}));
  EXPECT_TRUE(got.Calls[0].IsMethodCall);
}

TEST(GoImports, Exports) {
  struct Case {
    const char* why;
    std::string source;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"deduplicated in order of first occurrence",
       "type Config struct{}\nfunc New() *Config { return nil }\nfunc (c *Config) New() {}\nvar version = 1",
       {"Config", "New"}},
      {"methods of one name on several types once", "func (A) Close() {}\nfunc (B) Close() {}", {"Close"}},
      {"var and const names; lower case and aliases left out",
       "var (\n\tX, y int\n)\nconst Z = 1\ntype Alias = int\ntype s struct{ Field int }",
       {"X", "Z"}},
      {"declarations in function bodies count",
       "func run() {\n\ttype Inner struct{}\n\tconst Limit = 3\n}", {"Inner", "Limit"}},
      {"interface methods are not candidates", "type I interface{ Do() }", {"I"}},
      {"a non-ASCII capital is not exported", "func Ärger() {}\nfunc Ok() {}", {"Ok"}},
  };
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(p.ExtractCalls("package p\n" + c.source + "\n", "go").Exports, c.want) << c.source;
  }
}

TEST(GoImports, AnalyzeFullGivesBothHalves) {
  Parser p = NewParser();
  std::string src = "package p\nimport \"fmt\"\nfunc Hello() { fmt.Println(\"hi\") }\n";
  // "golang" and "go" must select the same Go extractors: the call half equals ExtractCalls under
  // "go", while the symbol half comes from the Go symbol extractor.
  FullAnalysis a = p.AnalyzeFull(src, "golang");
  ASSERT_EQ(a.Symbols.size(), 1u);
  EXPECT_EQ(a.Symbols[0].Name, "Hello");
  EXPECT_EQ(a.Calls, p.ExtractCalls(src, "go"));
  EXPECT_EQ(a.Calls.Exports, std::vector<std::string>{"Hello"});
}

}  // namespace
}  // namespace zov::core::parse
