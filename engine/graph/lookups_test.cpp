/*
 * Tests the lookups against a GraphTest database filled through the direct insert helpers. File
 * and Site build File nodes with a path and digest, and Symbol call-site nodes with a given
 * payload. Each test inserts edges directly and checks the exact results. The last test traces the
 * statements the lookups actually prepare and runs EXPLAIN QUERY PLAN on each, requiring the
 * expected partial indexes and no table scan.
 */
#include "engine/graph/lookups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/test_util.h"

namespace zov::engine::graph {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::GraphTest;

class LookupsTest : public GraphTest {
 protected:
  // A different digest gives a different node ID for the same path; this is how the tests create
  // two File nodes of one path.
  std::string File(const std::string& path, const std::string& digest = "") {
    return InsertNodeDirect(db_, "File", {{"path", path}, {"digest", digest}});
  }
  std::string Site(nlohmann::json payload) { return InsertNodeDirect(db_, "Symbol", payload); }
};

TEST_F(LookupsTest, CallSitesByExactCalleeNameInEdgeOrder) {
  // lib and lib2 share the path lib.ts, so a path-filtered lookup must return calls into both.
  const std::string app = File("app.ts"), lib = File("lib.ts"), other = File("other.ts"), lib2 = File("lib.ts", "v2");
  // Inserted in this order; the answer follows it.
  struct Call {
    std::string src, dst;
    nlohmann::json site;
  } calls[] = {
      {app, lib, {{"calleeName", "run"}, {"callerFile", "app.ts"}, {"line", 4}}},
      {other, lib2, {{"calleeName", "run"}, {"callerFile", "other.ts"}, {"line", 7.9}}},  // truncated
      {lib, other, {{"calleeName", "run"}, {"callerFile", "lib.ts"}}},                    // no line: 0
      {app, other, {{"calleeName", "server.run"}, {"callerFile", "app.ts"}, {"line", 1}}},  // qualified: not run
      {other, app, {{"calleeName", "Run"}, {"callerFile", "other.ts"}, {"line", 2}}},      // case differs
      {lib2, app, {{"calleeName", "run"}, {"line", "3"}}},  // no callerFile, text line
  };
  // Each edge's context is a freshly inserted Symbol node holding the call-site payload; insertion
  // order sets the edge rowid and therefore the expected order.
  for (const auto& c : calls) InsertEdgeDirect(db_, c.src, "CALLS", c.dst, Site(c.site));
  // A CALLS edge whose context is a snapshot, as the live watcher writes them.
  InsertEdgeDirect(db_, lib, "CALLS", app, std::string(32, 's'));

  // The snapshot-context edge is excluded because its context is not a Symbol node. server.run and
  // Run are excluded because the name must match exactly. The last entry has a text line and no
  // callerFile, so both fall back to "" and 0.
  EXPECT_THAT(GetCallSitesOfCallee(db_, "run", std::nullopt),
              ElementsAre(CallSiteRef{"app.ts", 4}, CallSiteRef{"other.ts", 7}, CallSiteRef{"lib.ts", 0},
                          CallSiteRef{"", 0}));
  // Both File nodes of lib.ts count; other.ts is called too but not asked for.
  EXPECT_THAT(GetCallSitesOfCallee(db_, "run", "lib.ts"),
              ElementsAre(CallSiteRef{"app.ts", 4}, CallSiteRef{"other.ts", 7}));
  EXPECT_TRUE(GetCallSitesOfCallee(db_, "run", "missing.ts").empty());
  // A LIKE pattern returns nothing, which shows the name is compared with = rather than matched as
  // a pattern.
  EXPECT_TRUE(GetCallSitesOfCallee(db_, "ru%", std::nullopt).empty());
}

TEST_F(LookupsTest, EdgeSourcesCarryTheSourcePath) {
  const std::string x = File("x.ts"), x2 = File("x.ts", "v2"), a = File("a.ts");
  // A path stored as a JSON number, so this source's path reads back as NULL.
  const std::string odd = InsertNodeDirect(db_, "File", {{"path", 12}});
  // An ID with no node behind it, which exercises the LEFT JOIN that keeps edges from missing
  // sources.
  const std::string gone(32, 'g');
  InsertEdgeDirect(db_, a, "IMPORTS", x, "");
  InsertEdgeDirect(db_, a, "IMPORTS", x2, "");
  InsertEdgeDirect(db_, odd, "IMPORTS", x, "");
  InsertEdgeDirect(db_, gone, "IMPORTS", x, "");
  // A CALLS edge into the same file, which the IMPORTS lookup must filter out by type.
  InsertEdgeDirect(db_, a, "CALLS", x, "");

  auto sources = GetEdgeSourcesToPath(db_, "x.ts", "IMPORTS");
  // No order is promised, so both sides are sorted by source before they are compared.
  std::sort(sources.begin(), sources.end(), [](const EdgeSource& l, const EdgeSource& r) { return l.Src < r.Src; });
  // The a entry appears twice because a imports both File nodes whose path is x.ts.
  std::vector<EdgeSource> want = {{a, "a.ts"}, {a, "a.ts"}, {odd, std::nullopt}, {gone, std::nullopt}};
  std::sort(want.begin(), want.end(), [](const EdgeSource& l, const EdgeSource& r) { return l.Src < r.Src; });
  EXPECT_EQ(sources, want);
  EXPECT_EQ(GetEdgeSourcesToPath(db_, "x.ts", "CALLS").size(), 1u);
  // a.ts has only outgoing IMPORTS edges, so nothing points into it.
  EXPECT_TRUE(GetEdgeSourcesToPath(db_, "a.ts", "IMPORTS").empty());
  // Four IMPORTS edges, including the one whose source node is missing.
  EXPECT_EQ(CountEdgesOfType(db_, "IMPORTS"), 4);
  EXPECT_EQ(CountEdgesOfType(db_, "TESTS"), 0);
}

TEST_F(LookupsTest, SummariesReadOnlyTheListedFields) {
  const std::string full = InsertNodeDirect(
      db_, "Snapshot", {{"sourceType", "git"}, {"fileCount", 3}, {"files", {"a", "b", "c"}}, {"sourceRef", "r"}});
  // bare has neither sourceType nor fileCount, so its summary gets the empty defaults.
  const std::string bare = InsertNodeDirect(db_, "Snapshot", {{"sourceRef", "other"}});
  auto snaps = ListSnapshotSummaries(db_);
  ASSERT_EQ(snaps.size(), 2u);
  // The check looks each summary up by ID instead of by position, so it does not depend on the
  // order of two rows that may share created_at.
  for (const auto& s : snaps) {
    if (s.ID == full) {
      EXPECT_EQ(s.SourceType, "git");
      EXPECT_EQ(s.FileCount, 3);
    } else {
      EXPECT_EQ(s.ID, bare);
      EXPECT_EQ(s.SourceType, "");
      EXPECT_EQ(s.FileCount, std::nullopt);
    }
  }

  const std::string named = InsertNodeDirect(db_, "ChangeSet", {{"intent", "Add login"}, {"base", "1"}});
  // An empty intent falls back to the text of the Intent node linked below.
  const std::string rendered = InsertNodeDirect(db_, "ChangeSet", {{"intent", ""}, {"base", "2"}});
  // No intent and no HAS_INTENT edge, so the summary's intent stays empty.
  const std::string none = InsertNodeDirect(db_, "ChangeSet", {{"base", "3"}});
  InsertEdgeDirect(db_, rendered, "HAS_INTENT", InsertNodeDirect(db_, "Intent", {{"text", "Fix parser"}}), "");
  std::map<std::string, std::string> intents;
  for (const auto& cs : ListChangeSetSummaries(db_)) intents[cs.ID] = cs.Intent;
  EXPECT_EQ(intents, (std::map<std::string, std::string>{{named, "Add login"}, {rendered, "Fix parser"}, {none, ""}}));
}

// The lookups must start from their partial indexes, or their cost grows
// with every capture. The statements are taken from the running queries.
TEST_F(LookupsTest, LookupsUseTheirIndexes) {
  std::vector<std::string> statements;
  {
    // The trace is installed on a leased connection, and the lookups below must lease this same
    // connection; the size check after them asserts that.
    Conn conn = db_.Lease();
    sqlite3_trace_v2(
        conn->Handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* stmt, void*) {
          // sqlite3_sql returns the statement text as prepared, with ? placeholders rather than
          // bound values, so it can be re-prepared under EXPLAIN QUERY PLAN.
          static_cast<std::vector<std::string>*>(ctx)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
          return 0;
        },
        &statements);
  }
  GetCallSitesOfCallee(db_, "run", std::nullopt);
  GetCallSitesOfCallee(db_, "run", "a.ts");
  GetEdgeSourcesToPath(db_, "a.ts", "IMPORTS");
  Conn conn = db_.Lease();
  // The trace is removed before the EXPLAIN statements are prepared, so they do not enter the
  // list.
  sqlite3_trace_v2(conn->Handle(), 0, nullptr, nullptr);
  // Exactly one traced statement per lookup call.
  ASSERT_EQ(statements.size(), 3u);
  // The node index first, then the edges by a key that names few of them.
  struct Want {
    const char* nodes;
    const char* edges;
  } want[] = {{"INDEX nodes_symbol_callee", "INDEX edges_at (at=?)"},
              {"INDEX nodes_file_path", "INDEX edges_type_dst (type=? AND dst=?)"},
              {"INDEX nodes_file_path", "INDEX edges_type_dst (type=? AND dst=?)"}};
  for (size_t i = 0; i < statements.size(); ++i) {
    auto st = conn->Prepare("EXPLAIN QUERY PLAN " + statements[i]);
    std::string plan;
    while (st.Step()) plan += st.Text(3) + "\n";
    EXPECT_THAT(plan, HasSubstr(want[i].nodes)) << statements[i];
    EXPECT_THAT(plan, HasSubstr(want[i].edges)) << plan;
    // SCAN in any step would mean a full pass over a table, which is what the indexes exist to
    // avoid.
    EXPECT_THAT(plan, Not(HasSubstr("SCAN"))) << plan;
  }
}

}  // namespace
}  // namespace zov::engine::graph
