/*
 * Checks the ignore Matcher: which rule sets ignore which paths, which rule lines the parser
 * keeps, which rules only semantic matching sees, and how rules load from a directory. Each table
 * row builds a fresh Matcher, adds the six default rules and then the row's rules, so later rules
 * and negations override earlier ones. Every verdict must also hold for the same path with a
 * leading "./". The disk tests write .gitignore and .zovignore into a temporary directory per test
 * and check load order, line endings, the line-length limit and read errors.
 */
#include "engine/ignore/ignore.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/base/error.h"

namespace zov::engine::ignore {
namespace {

namespace fs = std::filesystem;

// One table row: rules added after the defaults, the path asked about, whether it is asked as a
// directory, the expected verdict, and a note printed on failure.
struct Case {
  std::vector<std::string> rules;
  const char* path;
  bool is_dir;
  bool ignored;
  const char* why;
};

TEST(Matcher, Table) {
  const Case cases[] = {
      {{}, ".git", true, true, "default .git/"},
      {{}, "src/.git", true, true, "defaults match at any depth"},
      {{}, ".zov", true, true, "default .zov/"},
      {{}, "a/b/.hg", true, true, "default .hg/"},
      {{}, ".git/config", false, true, "file under an ignored directory"},
      {{}, ".git", false, false, "a .git file (linked worktree) is kept"},
      {{}, "vite.config.ts.timestamp-1712345678901.mjs", false, true, "timestamped build config"},
      {{}, "web/vite.config.ts.timestamp-17.mjs", true, true, "timestamped config, directory, nested"},
      {{}, "src/main.go", false, false, "nothing else by default"},
      {{"build/"}, "build", true, true, "dir-only rule, directory"},
      {{"build/"}, "build/out.js", false, true, "dir-only rule, file beneath"},
      {{"build/"}, "lib/build/x.go", false, true, "dir-only rule, any depth"},
      {{"build/"}, "build", false, false, "dir-only rule, a file named build"},
      {{"/build"}, "build", false, true, "anchored"},
      {{"/build"}, "build/x", false, true, "anchored, beneath"},
      {{"/build"}, "lib/build", true, false, "anchored, not deeper"},
      {{"build"}, "lib/build", true, true, "unanchored name, any depth"},
      {{"build"}, "lib/build/deep/x.go", false, true, "unanchored name, beneath"},
      {{"build"}, "builder.go", false, false, "whole segments only"},
      {{"docs/*.md"}, "docs/a.md", false, true, "a slash anchors"},
      {{"docs/*.md"}, "x/docs/a.md", false, false, "a slash anchors to the root"},
      {{"docs/*.md"}, "docs/sub/a.md", false, false, "* stays in its segment"},
      {{"*.log", "!keep.log"}, "keep.log", false, false, "negation after"},
      {{"*.log", "!keep.log"}, "a/keep.log", false, false, "negation after, nested"},
      {{"*.log", "!keep.log"}, "a/other.log", false, true, "negation leaves others"},
      {{"!keep.log", "*.log"}, "keep.log", false, true, "negation before loses"},
      {{"!keep.log", "*.log"}, "a/keep.log", false, true, "negation before loses, nested"},
      {{"foo # note"}, "foo # note", false, true, "# mid-line is part of the pattern"},
      {{"foo # note"}, "foo", false, false, "# mid-line starts no comment"},
      {{"  # indented comment"}, "#", false, false, "comment after blanks"},
      {{"\\#x"}, "#x", false, true, "backslash is the glob's escape"},
      {{"gen/**"}, "gen/a/b", false, true, "trailing /** is not doubled"},
      {{"gen/**"}, "gen", true, false, "trailing /** needs something beneath"},
      {{"a/**/z"}, "a/b/c/z", false, true, "** spans directories"},
      {{"*.tmp\r"}, "x.tmp", false, true, "carriage return trimmed"},
      {{"[unclosed"}, "[unclosed", false, false, "malformed glob matches nothing"},
  };
  for (const auto& c : cases) {
    Matcher m("/tree");
    m.LoadDefaults();
    m.AddPatterns(c.rules);
    EXPECT_EQ(m.Match(c.path, c.is_dir), c.ignored) << c.why << ": " << c.path;
    // The verdict must not change when the path starts with "./".
    EXPECT_EQ(m.Match(std::string("./") + c.path, c.is_dir), c.ignored) << "./ prefix: " << c.path;
  }
}

TEST(Matcher, ParsedRules) {
  Matcher m;
  m.AddPatterns({"", "   ", "# c", "@semantic-ignore", "  @semantic-ignore trailing", "!", "generated/ @semantic-ignore rest",
                 "/a/b/", "x"});
  const auto& p = m.Patterns();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].pattern, "**/");
  EXPECT_TRUE(p[0].negated);
  EXPECT_EQ(p[1].pattern, "**/generated");
  EXPECT_TRUE(p[1].dirOnly && p[1].semanticOnly && !p[1].negated);
  EXPECT_EQ(p[2].pattern, "a/b");
  EXPECT_TRUE(p[2].anchored && p[2].dirOnly);
  EXPECT_EQ(p[3].pattern, "**/x");

  // Of the defaults, index 4 is directory-only, and the last one, for timestamped vite configs,
  // matches files and directories alike.
  Matcher d;
  d.LoadDefaults();
  ASSERT_EQ(d.Patterns().size(), 6u);
  EXPECT_EQ(d.Patterns()[0].pattern, "**/.git");
  EXPECT_TRUE(d.Patterns()[4].dirOnly);
  EXPECT_EQ(d.Patterns()[5].pattern, "**/vite.config.*.timestamp-*");
  EXPECT_FALSE(d.Patterns()[5].dirOnly);
}

// A rule marked @semantic-ignore, even after extra blanks, has no effect on Match but applies
// through MatchSemantic, also to files beneath a matched directory at any depth.
TEST(Matcher, SemanticOnly) {
  Matcher m;
  m.AddPattern("generated/   @semantic-ignore");
  EXPECT_FALSE(m.Match("generated", true));
  EXPECT_TRUE(m.MatchSemantic("generated", true));
  EXPECT_TRUE(m.MatchSemantic("a/generated/x.go", false));
  EXPECT_FALSE(m.Match("a/generated/x.go", false));
}

// Gives each test an empty directory named from the process id and the test name, so concurrent
// processes and tests use separate directories.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zov-ignore-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same name before the directory is created.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates the parent directories first; binary mode writes "\r\n" bytes exactly as given.
  void Write(const std::string& rel, const std::string& data) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << data;
  }
  fs::path dir_;
};

using LoadFromDir = TempDir;

// .gitignore is read before .zovignore, so the latter's negations win; the .zovignore also has a
// "\r\n" ending and a last line with no line feed.
TEST_F(LoadFromDir, ZovignoreOverridesGitignore) {
  Write(".gitignore", "*.log\nvendor/\n");
  Write(".zovignore", "!important.log\r\n# no line feed at the end\n!vendor");
  auto m = Matcher::LoadFromDir(dir_.string());
  EXPECT_TRUE(m.Match("x.log", false));
  EXPECT_FALSE(m.Match("important.log", false));
  EXPECT_FALSE(m.Match("vendor", true));
  EXPECT_EQ(m.BasePath(), dir_.string());
}

// With neither file present, only the six defaults are loaded.
TEST_F(LoadFromDir, MissingFilesAreNoError) {
  auto m = Matcher::LoadFromDir(dir_.string());
  EXPECT_EQ(m.Patterns().size(), 6u);
}

TEST_F(LoadFromDir, LineLengthLimit) {
  // 65,535 bytes before the line feed is the longest line taken.
  std::string longest(65535, 'a');
  // "first" plus two lines of the longest allowed length, the last one without a line feed, gives
  // three rules over the six defaults: nine.
  Write(".gitignore", "first\n" + longest + "\n" + longest);
  EXPECT_EQ(Matcher::LoadFromDir(dir_.string()).Patterns().size(), 9u);

  Write(".gitignore", "first\n" + std::string(65536, 'b') + "\nlast\n");
  EXPECT_THROW(Matcher::LoadFromDir(dir_.string()), zov::Error);
  // LoadFile on a Matcher without defaults keeps the rules read before the failing line.
  Matcher m;
  EXPECT_THROW(m.LoadFile((dir_ / ".gitignore").string()), zov::Error);
  ASSERT_EQ(m.Patterns().size(), 1u) << "rules before the long line stay";
  EXPECT_EQ(m.Patterns()[0].pattern, "**/first");
}

// A directory in place of .zovignore makes the load throw; it is not treated like a missing file.
TEST_F(LoadFromDir, UnreadableFileIsAnError) {
  fs::create_directories(dir_ / ".zovignore");  // exists but cannot be read as a file
  EXPECT_THROW(Matcher::LoadFromDir(dir_.string()), zov::Error);
}

// MatchPath finds out from the file system under the base path whether a path is a directory, so
// the dir-only rule "out/" does not match the regular file out.
TEST_F(LoadFromDir, MatchPathAsksTheFileSystem) {
  Write("build/x", "");
  Write("out", "");
  Matcher m(dir_.string());
  m.AddPatterns({"build/", "out/"});
  EXPECT_TRUE(m.MatchPath("build"));
  EXPECT_TRUE(m.MatchPath("./build/x"));
  EXPECT_FALSE(m.MatchPath("out")) << "a file named out";
  EXPECT_FALSE(m.MatchPath("missing")) << "unknown paths count as files";
}

}  // namespace
}  // namespace zov::engine::ignore
