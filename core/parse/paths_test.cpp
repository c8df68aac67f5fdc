/*
 * Table-driven tests that pin the path helpers' exact outputs on edge cases: empty input, ".."
 * above the start, root paths, uncleaned appended import forms, which directory positions mark
 * tests, and the candidate order and repeats of FindTestsForFile.
 */
#include "core/parse/paths.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zov::core::parse {
namespace {

using Paths = std::vector<std::string>;

TEST(Paths, CleanJoinDirBaseExt) {
  // "a/../.." keeps one "..", because the first cancels "a" and the second has nothing left to
  // cancel; "/../a" drops the ".." at the root.
  const std::vector<std::pair<std::string, std::string>> clean = {
      {"", "."},           {"a//b", "a/b"},   {"./a/./b/", "a/b"}, {"a/../b", "b"},
      {"../../x", "../../x"}, {"a/../..", ".."}, {"/../a", "/a"},   {"/", "/"},
  };
  for (const auto& [in, want] : clean) EXPECT_EQ(CleanPath(in), want) << in;
  // Empty parts add no slash, and the joined "a/../b" cleans to "b".
  EXPECT_EQ(JoinPath({"", "a", "", "../b"}), "b");
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(PathDir("a/b/c.ts"), "a/b");
  EXPECT_EQ(PathDir("c.ts"), ".");
  // The root keeps its slash as the directory of "/c".
  EXPECT_EQ(PathDir("/c"), "/");
  EXPECT_EQ(PathBase("a/b.test.ts"), "b.test.ts");
  EXPECT_EQ(PathExt("a/b.test.ts"), ".ts");
  // A dot inside a directory name is not an extension.
  EXPECT_EQ(PathExt("a.b/c"), "");
}

TEST(Paths, ResolveImportPath) {
  struct Case {
    std::string base, source, want;
  };
  // From "a", "../../x" keeps one "..", since "a" cancels the first. ".env" begins with "." and so
  // is joined like a relative import.
  const std::vector<Case> cases = {
      {"src/components", "./Button", "src/components/Button"},
      {"src/app", "../lib/util", "src/lib/util"},
      {".", "./x", "x"},
      {"a", "../../x", "../x"},
      {"src", "react", "react"},
      {"src", "/abs/x", "/abs/x"},  // relative to the parser, but left as written
      {"src", "", ""},
      {"src", ".env", "src/.env"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveImportPath(c.base, c.source), c.want) << c.base << " + " << c.source;
}

TEST(Paths, PossibleFilePaths) {
  EXPECT_EQ(PossibleFilePaths("src/util"),
            (Paths{"src/util.ts", "src/util.tsx", "src/util.js", "src/util.jsx", "src/util/index.ts",
                   "src/util/index.tsx", "src/util/index.js", "src/util/index.jsx"}));
  EXPECT_EQ(PossibleFilePaths("src/util.js"), Paths{"src/util.js"});
  EXPECT_EQ(PossibleFilePaths("src/A.tsx"), Paths{"src/A.tsx"});
  // Other extensions are part of the name; appended forms are not cleaned.
  Paths json = PossibleFilePaths("./data.json");
  // There are eight forms, four appended and then four index forms; only the index forms lose the
  // "./".
  ASSERT_EQ(json.size(), 8u);
  EXPECT_EQ(json[0], "./data.json.ts");
  EXPECT_EQ(json[4], "data.json/index.ts");
}

TEST(Paths, IsTestFile) {
  // "pkg/tests/unit" fails because tests is neither first nor last. "src/a_test.tsx" fails because
  // only .ts and .js take "_test". "src/contest" fails because "/test" must start at a slash.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"src/a.test.ts", true},         {"pkg/x_test.go", true},        {"test_models.py", true},
      {"spec/models/user_spec.rb", true}, {"app/__tests__/a.js", true}, {"tests/a.rs", true},
      {"pkg/tests/a.py", true},        {"tests/unit/a.py", true},      {"pkg/spec/unit/a.rb", true},
      {"a/__test__/b/c.go", true},     {"lib/x.spec.jsx", true},       {"test/helpers.js", true},
      {"pkg/tests/unit/a.py", false},  // tests counts only first or last
      {"src/test_utils.ts", false},    {"src/a_test.tsx", false},      {"src/test/java/A.java", false},
      {"src/A.Test.ts", false},        {"src/contest/a.js", false},    {"src/a.ts", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(IsTestFile(path), want) << path;
}

TEST(Paths, FindTestsForFile) {
  struct Case {
    const char* why;
    std::string source;
    Paths files, want;
  };
  // In the ruby, go and python cases the "_test" form is both a general and a language candidate,
  // so it is listed twice. The dir "lib" is not stripped, so only "spec/lib/bar_spec.rb" matches,
  // and with no extension "bin/tool.test" is P plus ".test".
  const std::vector<Case> cases = {
      {"ts: colocated, __tests__, then the other script language",
       "src/a.ts",
       {"src/__tests__/a.ts", "src/a.spec.js", "src/a.test.ts", "src/b.test.ts", "src/a.ts"},
       {"src/a.test.ts", "src/__tests__/a.ts", "src/a.spec.js"}},
      {"js looks for ts tests", "web/x.jsx", {"web/x.spec.tsx", "web/__tests__/x.test.jsx"},
       {"web/__tests__/x.test.jsx", "web/x.spec.tsx"}},
      {"ruby _test listed twice", "lib/foo/bar.rb",
       {"lib/foo/bar_test.rb", "lib/foo/bar_spec.rb", "lib/foo/spec/bar_spec.rb", "spec/foo/bar_spec.rb"},
       {"lib/foo/bar_test.rb", "lib/foo/bar_spec.rb", "lib/foo/bar_test.rb", "lib/foo/spec/bar_spec.rb",
        "spec/foo/bar_spec.rb"}},
      {"ruby directly in lib maps into spec/lib", "lib/bar.rb", {"spec/lib/bar_spec.rb", "spec/bar_spec.rb"},
       {"spec/lib/bar_spec.rb"}},
      {"go _test twice", "pkg/x.go", {"pkg/x_test.go"}, {"pkg/x_test.go", "pkg/x_test.go"}},
      {"python test_ prefix and _test twice", "app/m.py", {"app/test_m.py", "app/m_test.py"},
       {"app/m_test.py", "app/test_m.py", "app/m_test.py"}},
      {"rust under src keeps its subpath", "src/net/conn.rs",
       {"tests/net/conn.rs", "tests/test_conn.rs", "src/net/conn_test.rs"},
       {"src/net/conn_test.rs", "tests/net/conn.rs", "tests/test_conn.rs", "src/net/conn_test.rs"}},
      {"rust elsewhere uses the file name", "crates/x/src/y.rs", {"tests/y.rs", "tests/test_y.rs", "tests/src/y.rs"},
       {"tests/y.rs", "tests/test_y.rs"}},
      {"no extension: the general candidates only", "bin/tool", {"bin/tool.test", "bin/__tests__/tool"},
       {"bin/tool.test", "bin/__tests__/tool"}},
      {"nothing given", "src/a.ts", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(FindTestsForFile(c.source, c.files), c.want);
  }
}

}  // namespace
}  // namespace zov::core::parse
