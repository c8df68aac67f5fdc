/*
 * Exercises the full-text index of file text on the fresh graph database that GraphTest provides.
 * It checks which paths and sizes qualify, and that a rewrite keeps one row per (project, path),
 * even for paths without token characters or with tokens shared by other paths. It also checks
 * that a failing batch leaves earlier rows in place, removal and clearing per project, the default
 * and cap of the search limit, project filtering and query errors. The last test indexes Python
 * sources found under /usr/lib and skips when there are none.
 */
#include "engine/graph/filetext.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "engine/graph/test_util.h"

namespace zov::engine::graph {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class FileTextTest : public testing::GraphTest {
 protected:
  // Returns the message of any std::exception that f throws, or an empty string when f returns, so
  // whole error texts can be compared.
  std::string ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST(FTSIndexable, NamesAndSizes) {
  struct Case {
    std::string_view path;
    int64_t size;
    bool want;
  } cases[] = {
      {"src/app.go", 1'048'576, true},
      {"src/app.go", 1'048'577, false},
      {"src/app.go", 0, true},
      {"Makefile", 10, false},
      {"Dockerfile", 10, false},
      {"build/app.Dockerfile", 10, true},
      {"README.MD", 10, true},
      {"lib.d/config", 10, false},
      {"archive.tar.gz", 10, false},
      {"app.", 10, false},
      {"", 0, false},
  };
  // "src/app.go" at 1'048'576 bytes is exactly FTSMaxFileSize and passes, while one byte more
  // fails. "lib.d/config" fails because only the last path element counts. "archive.tar.gz" is
  // judged by ".gz" alone. "README.MD" passes once lower-cased.
  for (const auto& c : cases) EXPECT_EQ(FTSIndexable(c.path, c.size), c.want) << c.path << " " << c.size;
  // Any change in the number of indexed extensions makes this fail.
  EXPECT_EQ(FTSTextExtensions.size(), 50u);
}

TEST_F(FileTextTest, ReplacementKeepsOneRowPerPath) {
  IndexFile(db_, "p", "src/a.go", "first body");
  IndexFile(db_, "p", "src/a.go", "second body");
  IndexFile(db_, "q", "src/a.go", "other project");
  // Paths without token characters can only be found by a scan.
  IndexFile(db_, "p", "__", "one");
  // Two rows must remain for "p" ("src/a.go" and "__") and three in all. The first bodies are
  // gone, so "first" matches nothing.
  IndexFile(db_, "p", "__", "two");
  EXPECT_EQ(CountFileTextForProject(db_, "p"), 2);
  EXPECT_EQ(FileTextCount(db_), 3);
  EXPECT_TRUE(SearchText(db_, "first", "", 10).empty());
  ASSERT_EQ(SearchText(db_, "second", "", 10).size(), 1u);
  ASSERT_EQ(SearchText(db_, "two", "p", 10).size(), 1u);

  // A path whose tokens also occur in another path is not confused with it.
  IndexFilesBatch(db_, "p", {{"src/a.go", "third"}, {"x/src/a.go", "fourth"}, {"src/a.go.bak", "fifth"}});
  // The batch rewrites src/a.go and adds two paths whose tokens contain all of its tokens, taking
  // "p" from 2 rows to 4. The later single rewrite must keep 4.
  EXPECT_EQ(CountFileTextForProject(db_, "p"), 4);
  IndexFile(db_, "p", "src/a.go", "sixth");
  EXPECT_EQ(CountFileTextForProject(db_, "p"), 4);
  EXPECT_EQ(ListFileTextPaths(db_, "p"), (std::set<std::string>{"__", "src/a.go", "x/src/a.go", "src/a.go.bak"}));
  // third was replaced by sixth, so exactly one hit comes from each of the three remaining bodies.
  EXPECT_EQ(SearchText(db_, "sixth OR fourth OR fifth", "p", 10).size(), 3u);
}

TEST_F(FileTextTest, BatchIsAllOrNothing) {
  IndexFile(db_, "p", "keep.go", "old text");
  EXPECT_EQ(ErrorOf([&] { IndexFilesBatch(db_, "p", {{"keep.go", "new text"}, {"", "x"}}); }),
            "IndexFile: path required");
  EXPECT_EQ(ErrorOf([&] { IndexFile(db_, "p", "", "x"); }), "IndexFile: path required");
  ASSERT_EQ(SearchText(db_, "old", "p", 10).size(), 1u);
  // With an empty map nothing is written, and the single keep.go row stays.
  IndexFilesBatch(db_, "p", {});
  EXPECT_EQ(FileTextCount(db_), 1);
}

TEST_F(FileTextTest, RemoveAndClear) {
  IndexFilesBatch(db_, "p", {{"a.go", "alpha"}, {"b.go", "beta"}, {"--", "gamma"}});
  IndexFile(db_, "q", "a.go", "alpha");
  RemoveFile(db_, "p", "a.go");
  // "--" has no token characters. Removing "missing.go" is no error, and q's a.go is untouched by
  // removals in "p".
  RemoveFile(db_, "p", "--");
  RemoveFile(db_, "p", "missing.go");
  EXPECT_EQ(ListFileTextPaths(db_, "p"), (std::set<std::string>{"b.go"}));
  EXPECT_EQ(CountFileTextForProject(db_, "q"), 1);
  EXPECT_EQ(ErrorOf([&] { RemoveFile(db_, "p", ""); }), "RemoveFile: path required");
  ClearFileTextForProject(db_, "p");
  EXPECT_EQ(CountFileTextForProject(db_, "p"), 0);
  EXPECT_EQ(FileTextCount(db_), 1);
}

TEST_F(FileTextTest, SearchLimitsProjectsAndErrors) {
  std::map<std::string, std::string> many;
  for (int i = 0; i < 250; ++i) many["f" + std::to_string(i) + ".txt"] = "needle " + std::to_string(i);
  IndexFilesBatch(db_, "big", many);
  IndexFile(db_, "small", "only.txt", "needle here");
  // The 250 files of "big" plus one of "small" give 251 matches. Limit 0 falls back to 20, and
  // 1000 is cut to 200.
  EXPECT_EQ(SearchText(db_, "needle", "", 0).size(), 20u);
  EXPECT_EQ(SearchText(db_, "needle", "", 1000).size(), 200u);
  // The body "needle here" lacks "only", so the query for "only" below can match through the path
  // only.txt alone.
  auto small = SearchText(db_, "needle", "small", 1000);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].Project, "small");
  // SearchText leaves Symbol and Line at their defaults.
  EXPECT_EQ(small[0].Symbol, "");
  EXPECT_EQ(small[0].Line, 0);
  // Untrimmed query; a term of the path alone finds the file.
  EXPECT_EQ(SearchText(db_, "   only", "small", 10).size(), 1u);

  EXPECT_EQ(ErrorOf([&] { SearchText(db_, "  \t ", "", 10); }), "SearchText: query required");
  // "a . b" reaches FTS5, and the error it raises comes back under the "SearchText: " prefix.
  EXPECT_THAT(ErrorOf([&] { SearchText(db_, "a . b", "", 10); }), StartsWith("SearchText: "));
}

// Real text: a slice of the system's Python standard library.
TEST_F(FileTextTest, SearchPythonStandardLibrary) {
  std::string lib;
  for (const auto& e : fs::directory_iterator("/usr/lib")) {
    std::string name = e.path().filename().string();
    // Directory order is unspecified, so among several python3.* directories with difflib.py,
    // whichever is iterated last is used.
    if (name.rfind("python3.", 0) == 0 && fs::exists(e.path() / "difflib.py")) lib = e.path().string();
  }
  if (lib.empty()) GTEST_SKIP() << "no Python standard library under /usr/lib";

  std::map<std::string, std::string> files;
  for (const char* rel : {"difflib.py", "heapq.py", "textwrap.py", "shlex.py", "fnmatch.py", "bisect.py",
                          "json/__init__.py", "json/decoder.py", "json/encoder.py", "json/scanner.py"}) {
    std::string path = lib + "/" + rel;
    // Files missing from that version or over the size cap are left out. The count check compares
    // with files.size(), so it holds for whatever was read.
    if (fs::exists(path) && FTSIndexable(rel, static_cast<int64_t>(fs::file_size(path)))) files[rel] = ReadFile(path);
  }
  IndexFilesBatch(db_, "python", files);
  EXPECT_EQ(CountFileTextForProject(db_, "python"), static_cast<int64_t>(files.size()));

  auto hits = SearchText(db_, "SequenceMatcher", "python", 5);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].Path, "difflib.py");
  EXPECT_THAT(hits[0].Snippet, HasSubstr("«SequenceMatcher»"));
  // FTS5's bm25 gives negative scores for matches, and lower is better.
  EXPECT_LT(hits[0].Rank, 0);

  hits = SearchText(db_, "heappush", "python", 5);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].Path, "heapq.py");
  // Hits come back sorted by ascending rank.
  for (size_t i = 1; i < hits.size(); ++i) EXPECT_LE(hits[i - 1].Rank, hits[i].Rank);

  // The double quotes make this an FTS5 phrase query. At least two files must match, and all of
  // them under json/.
  hits = SearchText(db_, "\"JSONDecodeError\"", "python", 20);
  EXPECT_GE(hits.size(), 2u);
  for (const auto& h : hits) EXPECT_THAT(h.Path, StartsWith("json/"));
}

}  // namespace
}  // namespace zov::engine::graph
