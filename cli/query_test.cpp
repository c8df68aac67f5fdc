/*
 * Tests two pure text helpers: the path rule isTestFileCLI and the staleness line builder
 * stalenessLine.
 */
#include "cli/query.h"

#include <gtest/gtest.h>

#include "cli/staleness.h"

namespace zov::cli {
namespace {

// "src/contest.js" is false because "test" alone matches none of the listed pieces. "testing/a.go"
// is false because a leading directory must be exactly "test/" or "tests/".
TEST(Query, TestFileRuleIsPlainSubstrings) {
  struct Case {
    const char* path;
    bool test;
  } cases[] = {
      {"pkg/x_test.go", true},
      {"src/App.Test.tsx", true},  // lower-cased first
      {"web/a.spec.js", true},
      {"util/latest_values.go", true},  // "test_" anywhere, by design
      {"src/__tests__/a.js", true},
      {"pkg/tests/helpers.py", true},
      {"tests/helpers.py", true},
      {"test/a.js", true},
      {"src/contest.js", false},
      {"testing/a.go", false},
      {"src/x.ts", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isTestFileCLI(c.path), c.test) << c.path;
}

TEST(Staleness, AnnotationLines) {
  Staleness valid{.Class = "stale-valid", .Relationship = "graph-behind", .Drift = 1};
  // A drift of 1 gives the singular "commit", and 3 gives "commits".
  EXPECT_EQ(stalenessLine(valid), "staleness: stale-valid — 1 unprocessed commit, none intersect this query");
  valid.Drift = 3;
  EXPECT_EQ(stalenessLine(valid), "staleness: stale-valid — 3 unprocessed commits, none intersect this query");

  // The count comes from Intersecting (1), not from Drift (4). The 20-character SHA prints as its
  // first 12 characters.
  Staleness suspect{.Class = "stale-suspect", .Drift = 4, .Intersecting = {{.SHA = "0123456789abcdef0123"}}};
  EXPECT_EQ(stalenessLine(suspect),
            "staleness: stale-suspect — 1 unprocessed commit intersects this query (0123456789ab); run 'zov capture' "
            "to catch up");
  suspect.Intersecting.push_back({.SHA = "fedcba"});
  // A SHA already shorter than 12 characters, like "fedcba", is printed whole, and the SHAs are
  // joined with ", ".
  EXPECT_EQ(stalenessLine(suspect),
            "staleness: stale-suspect — 2 unprocessed commits intersect this query (0123456789ab, fedcba); run 'zov "
            "capture' to catch up");
  // With only Class set, the line is the bare class with no dash clause.
  EXPECT_EQ(stalenessLine({.Class = "stale-refused"}), "staleness: stale-refused");
}

}  // namespace
}  // namespace zov::cli
