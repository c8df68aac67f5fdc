/*
 * Tests the graph read queries against the GraphTest database. Each test seeds nodes and edges
 * with the test_util helpers, calls the readers and checks the IDs, counts and JSON they return.
 * The cases cover callee-name matching and LIKE escaping, path and snapshot scoping, chunked
 * importer lookups, incremental rowid reads, deletes, workspace and ref lookups, symbol
 * definitions and change-set export. The last test traces the SQL the path lookups run and checks
 * that their plans use the File-path index.
 */
#include "engine/graph/reads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/base/error.h"
#include "core/base/hex.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/test_util.h"

namespace zov::engine::graph {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using testing::GraphTest;

class ReadsTest : public GraphTest {
 protected:
  // Inserts a File node whose payload is {"path": path} and returns its ID.
  std::string File(const std::string& path) { return InsertNodeDirect(db_, "File", {{"path", path}}); }
  // The nodes are of kind Symbol, which shows that GetEdgesByCalleeName matches on the payload
  // alone.
  std::string Call(const std::string& callee) {
    return InsertNodeDirect(db_, "Symbol", {{"calleeName", callee}, {"line", 1}});
  }
};

TEST_F(ReadsTest, CalleeNameMatchesQualifiedFormsOnly) {
  const std::string run = Call("Run"), server = Call("server.Run"), app = Call("app::Run"), lower = Call("server.run");
  Call("Runner");
  // "a.getXuser" would match "%.get_user" if _ acted as LIKE's single-character wildcard.
  Call("a.getXuser");
  const std::string user = Call("a.get_user");
  std::vector<std::string> at;
  for (const auto& e : GetEdgesByCalleeName(db_, "Run", "CALLS")) {
    EXPECT_EQ(e.Type, "CALLS");
    at.push_back(e.At);
  }
  // lower ("server.run") is included because the qualified tests ignore ASCII case; "Runner" is
  // not.
  EXPECT_THAT(at, UnorderedElementsAre(run, server, app, lower));
  auto users = GetEdgesByCalleeName(db_, "get_user", "CALLS");
  ASSERT_EQ(users.size(), 1u) << "_ must not act as a wildcard";
  EXPECT_EQ(users[0].At, user);
}

TEST_F(ReadsTest, PathQueriesAndScoping) {
  const std::string a = File("a.ts"), b = File("b.ts"), c = File("c.ts");
  // Two distinct 32-byte snapshot IDs, each owning one importing file through HAS_FILE.
  const std::string snap1(32, '1'), snap2(32, '2');
  InsertEdgeDirect(db_, snap1, "HAS_FILE", a, "");
  InsertEdgeDirect(db_, snap2, "HAS_FILE", c, "");
  InsertEdgeDirect(db_, a, "IMPORTS", b, snap1);
  InsertEdgeDirect(db_, c, "IMPORTS", b, snap2);
  EXPECT_EQ(GetEdgesToByPath(db_, "b.ts", "IMPORTS").size(), 2u);
  // An empty snapshot falls back to the unscoped lookup and finds both imports.
  EXPECT_EQ(GetEdgesToByPathScoped(db_, "b.ts", "IMPORTS", "").size(), 2u);
  auto scoped = GetEdgesToByPathScoped(db_, "b.ts", "IMPORTS", snap1);
  ASSERT_EQ(scoped.size(), 1u);
  EXPECT_EQ(scoped[0].Src, a);
  EXPECT_EQ(scoped[0].At, snap1);
  // "zz" matches no file. The set holds the importers' paths, not their IDs.
  EXPECT_THAT(BatchGetImportersOf(db_, {"b.ts", "zz"}, "IMPORTS"), UnorderedElementsAre("a.ts", "c.ts"));
  EXPECT_TRUE(BatchGetImportersOf(db_, {}, "IMPORTS").empty());
  // 25001 paths force three chunks, and b.ts sits alone in the last one.
  std::vector<std::string> many(25000, "nope");
  many.push_back("b.ts");
  EXPECT_EQ(BatchGetImportersOf(db_, many, "IMPORTS").size(), 2u) << "chunks are unioned";
  EXPECT_EQ(FindNodesByPayloadPath(db_, "File", "a.ts").at(0).ID, a);
  EXPECT_TRUE(HasEdgeByDst(db_, "IMPORTS", b));
  EXPECT_FALSE(HasEdgeByDst(db_, "IMPORTS", a));
}

TEST_F(ReadsTest, IncrementalEdgesAndDeletes) {
  EXPECT_EQ(MaxEdgeRowid(db_), 0);
  InsertEdgeDirect(db_, "a", "CALLS", "b", "s1");
  // mark is the rowid of the a->b edge, so only the two later edges follow it.
  int64_t mark = MaxEdgeRowid(db_);
  InsertEdgeDirect(db_, "a", "CALLS", "c", "s2");
  InsertEdgeDirect(db_, "d", "CALLS", "c", "");
  auto after = GetEdgesAfterRowid(db_, mark);
  ASSERT_EQ(after.Edges.size(), 2u);
  EXPECT_EQ(after.Edges[0].Dst, "c");
  EXPECT_EQ(after.Edges[1].Src, "d");
  EXPECT_EQ(after.Rowids[0] + 1, after.Rowids[1]);
  EXPECT_EQ(GetEdgesByContext(db_, "s2", "CALLS").at(0).Src, "a");
  EXPECT_EQ(GetAllEdgesFrom(db_, "a").size(), 2u);
  // Removes both edges into c, leaving only a->b.
  DeleteEdgesByDst(db_, "CALLS", "c");
  EXPECT_EQ(EdgeCount(db_), 1);
  DeleteEdgesBySrc(db_, "CALLS", "a");
  EXPECT_EQ(EdgeCount(db_), 0);
}

TEST_F(ReadsTest, WorkspacesCurrentSnapshotAndSymbols) {
  {
    Tx tx = db_.BeginTx();
    InsertWorkspace(tx, std::string(16, 'w'), {{"name", "feat"}});
    tx.Commit();
  }
  EXPECT_EQ(GetWorkspaceByName(db_, "feat")->ID, std::string(16, 'w'));
  // The name match is case-sensitive.
  EXPECT_FALSE(GetWorkspaceByName(db_, "Feat"));
  EXPECT_FALSE(CurrentSnapshotID(db_));
  // Only git.HEAD exists, so CurrentSnapshotID falls back to it.
  db_.Exec("INSERT INTO refs (name, target_id, target_kind, created_at, updated_at) VALUES ('git.HEAD', x'aa', 'Snapshot', 1, 1)");
  EXPECT_EQ(CurrentSnapshotID(db_), std::string("\xaa"));

  const std::string f = File("m.go"), snap(32, 's');
  InsertEdgeDirect(db_, snap, "HAS_FILE", f, "");
  InsertEdgeDirect(db_, InsertNodeDirect(db_, "Symbol", {{"fqName", "m.F"}, {"kind", "function"}}), "DEFINES_IN", f, snap);
  // This symbol has no fqName and must be skipped.
  InsertEdgeDirect(db_, InsertNodeDirect(db_, "Symbol", {{"kind", "function"}}), "DEFINES_IN", f, snap);
  EXPECT_THAT(SymbolDefsScoped(db_, snap), UnorderedElementsAre(SymbolDef{"m.F", "function", "m.go"}));
  // A snapshot with no HAS_FILE edges yields no definitions.
  EXPECT_TRUE(SymbolDefsScoped(db_, std::string(32, 'o')).empty());
  EXPECT_TRUE(GetNodesByKind(db_, "Intent").empty());
}

TEST_F(ReadsTest, ChangeSetExport) {
  EXPECT_THAT([&] { GetAllNodesAndEdgesForChangeSet(db_, "nope"); },
              ::testing::ThrowsMessage<zov::Error>(HasSubstr("changeset not found")));
  const std::string cs = InsertNodeDirect(db_, "ChangeSet", {{"n", 1}});
  auto empty = GetAllNodesAndEdgesForChangeSet(db_, cs);
  // With no edges, both lists encode as null rather than as empty arrays.
  EXPECT_TRUE(empty["nodes"].is_null());
  EXPECT_TRUE(empty["edges"].is_null());
  const std::string f = File("x.go");
  InsertEdgeDirect(db_, cs, "MODIFIES", f, "");
  auto full = GetAllNodesAndEdgesForChangeSet(db_, cs);
  EXPECT_EQ(full["edges"][0]["type"], "MODIFIES");
  EXPECT_EQ(full["nodes"][0]["payload"]["path"], "x.go");
  EXPECT_EQ(full["changeset"]["id"], zov::BytesToHex(cs));
}

// The File-path lookups must use the partial index on File paths. The
// statements are taken from the running queries by tracing the connection.
TEST_F(ReadsTest, PathLookupsUseTheirIndex) {
  std::vector<std::string> statements;
  {
    Conn conn = db_.Lease();
    // The trace stays on the connection handle after the lease ends; the count of four relies on
    // the calls below running on this same connection.
    sqlite3_trace_v2(
        conn->Handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* stmt, void*) {
          // sqlite3_sql gives the prepared text with ? markers, which EXPLAIN QUERY PLAN can
          // prepare again below.
          static_cast<std::vector<std::string>*>(ctx)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
          return 0;
        },
        &statements);
  }
  FindNodesByPayloadPath(db_, "File", "a");
  GetEdgesToByPath(db_, "a", "IMPORTS");
  GetEdgesToByPathScoped(db_, "a", "IMPORTS", "snap");
  BatchGetImportersOf(db_, {"a"}, "IMPORTS");
  Conn conn = db_.Lease();
  // Tracing is switched off before the EXPLAIN statements, so they are not recorded as well.
  sqlite3_trace_v2(conn->Handle(), 0, nullptr, nullptr);
  ASSERT_EQ(statements.size(), 4u);
  for (const auto& sql : statements) {
    auto st = conn->Prepare("EXPLAIN QUERY PLAN " + sql);
    std::string plan;
    while (st.Step()) plan += st.Text(3) + "\n";
    EXPECT_THAT(plan, HasSubstr("INDEX nodes_file_path")) << sql;
  }
}

}  // namespace
}  // namespace zov::engine::graph
