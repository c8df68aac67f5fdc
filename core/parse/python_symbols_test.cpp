/*
 * Tests Python symbol extraction through the parser. A table of sources is checked against
 * "name|kind|signature" lines in output order, followed by checks on ranges, on the shared keys of
 * duplicate entries and on behaviour after syntax errors.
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
  for (const Symbol& s : symbols) out.push_back(s.Name + "|" + s.Kind + "|" + s.Signature);
  return out;
}

TEST(PythonSymbols, Table) {
  struct Case {
    const char* why;
    std::string source;
    std::vector<std::string> want;
  };
  // Each undecorated method appears twice, first qualified right after its class and then bare
  // when the walk reaches it. A decorated method is not a direct child of the class body, so it
  // appears only bare. Variables come only from module-level assignments with a public plain or
  // tuple target, and a chained assignment gives only the outer name.
  const std::vector<Case> cases = {
      {"methods qualified after their class, then bare where the walk meets them",
       "class User(Base):\n    def __init__(self, name):\n        self.name = name\n    def save(self):\n        pass\n",
       {"User|class|class User(Base)", "User.__init__|function|def __init__(self, name)",
        "User.save|function|def save(self)", "__init__|function|def __init__(self, name)",
        "save|function|def save(self)"}},
      {"class without bases", "class Config:\n    pass\n", {"Config|class|class Config"}},
      {"decorated method: bare only",
       "class A:\n    @property\n    def size(self):\n        return 1\n    def m(self): pass\n",
       {"A|class|class A", "A.m|function|def m(self)", "size|function|def size(self)", "m|function|def m(self)"}},
      {"async and return annotation are not in the signature", "async def fetch(url) -> bytes:\n    pass\n",
       {"fetch|function|def fetch(url)"}},
      {"decorated function", "@cache\ndef f(): pass\n", {"f|function|def f()"}},
      {"module variable", "MAX_RETRIES = 3\n", {"MAX_RETRIES|variable|MAX_RETRIES"}},
      {"private module variable", "_cache = {}\n", {}},
      {"annotated assignment", "x: int = 5\n", {"x|variable|x"}},
      {"annotation without a value", "y: str\n", {"y|variable|y"}},
      {"tuple target", "a, b = 1, 2\n", {"a|variable|a", "b|variable|b"}},
      {"parenthesised tuple target", "(c, _d) = pair\n", {"c|variable|c"}},
      {"underscore in a pattern", "_, b = pair\n", {"b|variable|b"}},
      {"starred and nested names are passed over", "first, *rest = xs\np, (q, r) = v\n",
       {"first|variable|first", "p|variable|p"}},
      {"chained assignment: the outer target only", "x = y = 0\n", {"x|variable|x"}},
      {"attribute target gives nothing, never the right-hand side", "config.debug = flag\n", {}},
      {"subscript target gives nothing", "table[key] = value\n", {}},
      {"list pattern target gives nothing", "[m, n] = pair\n", {}},
      {"augmented assignment", "total += 1\n", {}},
      {"imports yield nothing", "import os\nfrom a import b as c\n", {}},
      {"not module level: if block, function, class body",
       "if DEBUG:\n    LEVEL = 1\ndef g():\n    local = 2\nclass K:\n    attr = 3\n",
       {"g|function|def g()", "K|class|class K"}},
      {"nested functions and classes get bare names",
       "def outer():\n    def inner(): pass\n    class Local:\n        def m(self): pass\n",
       {"outer|function|def outer()", "inner|function|def inner()", "Local|class|class Local",
        "Local.m|function|def m(self)", "m|function|def m(self)"}},
      {"empty file", "", {}},
  };
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Show(p.Parse(c.source, "py").Symbols), c.want) << c.source;
  }
}

TEST(PythonSymbols, RangesAndKeys) {
  Parser p = NewParser();
  // Both "python" and "py" are accepted as the language. There are four symbols because the
  // decorated save is listed bare only.
  ParsedFile f = p.Parse(std::string("class U:\n    @dec\n    def save(self):\n        pass\na, b = 1, 2\n"), "python");
  ASSERT_EQ(f.Symbols.size(), 4u);
  // The function's range starts at def, after its decorator.
  EXPECT_EQ(f.Symbols[1].Name, "save");
  // Zero-based row 2, column 4 is the "def" line, not the decorator's row 1.
  EXPECT_EQ(f.Symbols[1].Range.Start, (Point{2, 4}));
  // Names of one assignment share the assignment's range.
  EXPECT_EQ(f.Symbols[2].Range, (Range{{4, 0}, {4, 11}}));
  // "a, b = 1, 2" spans columns 0 to 11 of row 4, and both names share that range.
  EXPECT_EQ(f.Symbols[3].Range, f.Symbols[2].Range);

  f = p.Parse(std::string("class U:\n    def save(self): pass\n"), "py");
  ASSERT_EQ(f.Symbols.size(), 3u);
  // The qualified and bare entries come from the same node, so their range and signature are equal
  // and only the name differs.
  EXPECT_EQ(f.Symbols[1].Range, f.Symbols[2].Range);
  EXPECT_EQ(f.Symbols[1].Signature, f.Symbols[2].Signature);
  // No Python symbol carries a value.
  for (const Symbol& s : f.Symbols) EXPECT_TRUE(s.Value.empty());
}

TEST(PythonSymbols, SyntaxErrorsOnlyMeanFewerSymbols) {
  Parser p = NewParser();
  // A syntax error costs symbols but does not fail the parse; the valid function before it still
  // comes first.
  ParsedFile f = p.Parse(std::string("def ok(a):\n    pass\ndef broken(:\nclass C(:\n  x = \n"), "py");
  ASSERT_FALSE(f.Symbols.empty());
  EXPECT_EQ(f.Symbols[0].Name, "ok");
  // Python files have no calls or imports of their own.
  EXPECT_EQ(p.ExtractCalls("import os\nos.path.join('a')\n", "py"), ParsedCalls{});
}

}  // namespace
}  // namespace zov::core::parse
