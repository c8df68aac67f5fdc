/*
 * Exercises the refs file end to end in temporary directories: the default for a missing file, the
 * exact written text, an empty-SHA pin, a detached pin, refusal of a corrupt file and pruning
 * order.
 */
#include "engine/drift/graphrefs.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/testutil/tempdir.h"

namespace zov::engine::drift {
namespace {

using testutil::TempDir;

TEST(GraphRefs, MissingFileThenFirstPin) {
  TempDir tmp;
  std::string dir = tmp.Path("data");
  Refs empty = LoadRefs(dir);
  EXPECT_EQ(empty.Version, 1);
  EXPECT_TRUE(empty.Refs.empty());
  EXPECT_TRUE(empty.Commits.empty());

  Pin(dir, "refs/heads/main", "abc", 1700000000);
  EXPECT_EQ(ReadFile(dir + "/graph-refs.json"),
            "{\n  \"version\": 1,\n  \"refs\": {\n    \"refs/heads/main\": \"abc\"\n  },\n"
            "  \"commits\": {\n    \"abc\": 1700000000\n  }\n}");
  std::string before = ReadFile(dir + "/graph-refs.json");
  // An empty SHA records nothing, yet the file is rewritten; the text is unchanged because nothing
  // in it depends on the new time.
  Pin(dir, "refs/heads/main", "", 1800000000);  // nothing to record: same text
  EXPECT_EQ(ReadFile(dir + "/graph-refs.json"), before);

  // An empty ref records the commit only, so Refs keeps its single main entry.
  Pin(dir, "", "def", 1700000001);  // detached: no ref entry
  Refs r = LoadRefs(dir);
  EXPECT_EQ(r.Refs.size(), 1u);
  EXPECT_EQ(r.Commits.at("def"), 1700000001);
}

TEST(GraphRefs, EmptyRefsAreWrittenCommitsLeftOut) {
  EXPECT_EQ(RefsJSON(Refs{}), "{\n  \"version\": 1,\n  \"refs\": {}\n}");
}

TEST(GraphRefs, CorruptFileIsAnErrorAndPinWritesNothing) {
  TempDir tmp;
  tmp.Write("graph-refs.json", "{not json");
  EXPECT_THROW(LoadRefs(tmp.Path()), Error);
  EXPECT_THROW(Pin(tmp.Path(), "", "abc", 1), Error);
  // Pin threw while loading, so the corrupt text is still on disk unchanged.
  EXPECT_EQ(ReadFile(tmp.Path("graph-refs.json")), "{not json");
}

TEST(GraphRefs, PruneDropsOldestButNeverARefPin) {
  Refs r;
  for (int i = 0; i < 500; ++i) r.Commits["c" + std::to_string(1000 + i)] = 100 + i;
  r.Commits["b-old"] = 5;  // the oldest, same time as the next
  r.Commits["a-old"] = 5;  // smallest SHA at that time
  r.Refs["refs/heads/main"] = "a-old";
  // Sorted candidates are (5, b-old), (100, c1000), (101, c1001) and so on, with a-old left out as
  // a ref pin; the excess of 2 removes the first two.
  r.Prune();  // 502 -> 500: a-old is a ref pin, so b-old and the next oldest go
  EXPECT_EQ(r.Commits.size(), maxPinnedCommits);
  EXPECT_TRUE(r.Commits.contains("a-old"));
  EXPECT_FALSE(r.Commits.contains("b-old"));
  EXPECT_FALSE(r.Commits.contains("c1000"));
  EXPECT_TRUE(r.Commits.contains("c1001"));
}

}  // namespace
}  // namespace zov::engine::drift
