/*
 * Table-driven tests of the free Match function over literals, wildcards, "**", classes, braces
 * and escapes. Further tests check that malformed patterns are invalid and match nothing, and that
 * pathological patterns finish with the expected answers.
 */
#include "core/glob/glob.h"

#include <gtest/gtest.h>

namespace zov::core::glob {
namespace {

// One pattern, one path and whether they should match.
struct Case {
  const char* pattern;
  const char* path;
  bool want;
};

TEST(Glob, Table) {
  const Case cases[] = {
      // whole-path, case-sensitive literals
      {"a/b.go", "a/b.go", true},
      {"a/b.go", "A/b.go", false},
      {"a/b", "a/b/c", false},
      // * and ?
      {"*.go", "main.go", true},
      {"*.go", "cmd/main.go", false},
      {"src/*", "src/", true},
      {"src/*", "src/a/b", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"?", "\xc3\xa9", true},  // one character, not one byte
      // ** as a whole segment
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"**/x.go", "x.go", true},
      {"**/x.go", "p/q/x.go", true},
      {"**/x.go", "p/qx.go", false},
      {"a/**", "a/b", true},
      {"a/**", "a/b/c/d.txt", true},
      {"a/**", "ab/c", false},
      {"**", "any/thing/at/all", true},
      {"src/api/**", "src/api/users/list.go", true},
      {"src/api/**", "src/apis/x.go", false},
      {"api/**", "src/api/users/list.go", false},
      // ** inside a segment is *
      {"a/**b", "a/xb", true},
      {"a/**b", "a/x/b", false},
      {"x**/y", "xab/y", true},
      // classes
      {"[abc].go", "b.go", true},
      {"[a-c].go", "d.go", false},
      {"[^a-c].go", "d.go", true},
      {"[!a-c].go", "a.go", false},
      {"a[/]b", "a/b", false},
      {"[\\]]", "]", true},
      {"[\xc3\xa9]", "\xc3\xa9", true},
      // braces
      {"{src,lib}/**", "lib/x/y.rb", true},
      {"{src,lib}/**", "test/x.rb", false},
      {"*.{js,ts}", "a.ts", true},
      {"{a,b/{c,d}}/e", "b/d/e", true},
      {"{a,b/{c,d}}/e", "b/e", false},
      {"{,x}y", "y", true},
      {"{**,z}/k.go", "p/q/k.go", true},
      // escapes
      {"\\*.go", "*.go", true},
      {"\\*.go", "a.go", false},
      {"a\\{b", "a{b", true},
      {"stray}", "stray}", true},
  };
  // Prints pattern and path on failure so the failing row is identifiable.
  for (const auto& c : cases) EXPECT_EQ(Match(c.pattern, c.path), c.want) << c.pattern << " ~ " << c.path;
}

TEST(Glob, MalformedPatternsMatchNothing) {
  // Each pattern fails in its own way: an unclosed class, an unclosed brace, a trailing backslash,
  // an empty class, a reversed range, an outer brace left open after "{b}" closes, and "[^]"
  // closing before any range.
  for (const char* p : {"[abc", "{a,b", "a\\", "[]", "[z-a]", "{a,{b}", "[^]"}) {
    Pattern pat(p);
    EXPECT_FALSE(pat.Valid()) << p;
    // Even the pattern's own text must not match.
    EXPECT_FALSE(pat.Match(p)) << p;
    EXPECT_FALSE(pat.Match("a")) << p;
  }
}

TEST(Glob, HostilePatternsStayFast) {
  // Backtracking without memoisation would take exponential time here.
  std::string pattern, path(200, 'a');
  // Thirty "*a" pairs then "b" against 200 a's: no 'b' exists, so every split fails, and the memo
  // bounds the work to 61 tokens by 201 positions.
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(Match(pattern, path));
  std::string braces;
  // Twenty groups can consume 20 to 40 a's, so 30 a's match (ten "aa" and ten "a"), while a
  // trailing 'b' never does.
  for (int i = 0; i < 20; ++i) braces += "{a,aa}";
  EXPECT_TRUE(Match(braces, std::string(30, 'a')));
  EXPECT_FALSE(Match(braces, std::string(30, 'a') + "b"));
}

}  // namespace
}  // namespace zov::core::glob
