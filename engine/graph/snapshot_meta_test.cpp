/*
 * Tests the side map against a real database in a temporary directory. It covers the merge rules
 * and the stored text, a corrupt side row, and merges racing from two handles. It checks
 * SnapshotsByStatus for result membership, order and argument handling, and uses statement tracing
 * to confirm the payload lookup uses its partial index. It also tests authorship range storage.
 * The fixture's Insert pins created_at so that newest-first order is fixed.
 */
#include "engine/graph/snapshot_meta.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/base/error.h"
#include "engine/graph/authorship_ranges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/test_util.h"

namespace zov::engine::graph {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::GraphTest;

class SnapshotMetaTest : public GraphTest {
 protected:
  // Inserts a node with the given created_at, so that order is deterministic.
  std::string Insert(std::string_view kind, const json& payload, int64_t created_at) {
    std::string id = InsertNodeDirect(db_, kind, payload);
    // Overwrites the created_at stamped at insert, because ordering is checked against these
    // values.
    db_.Exec("UPDATE nodes SET created_at = ? WHERE id = ?", created_at, core::sqlite::Blob{id});
    return id;
  }
  static std::vector<std::string> IDs(const std::vector<core::graph::Node>& nodes) {
    std::vector<std::string> ids;
    for (const auto& n : nodes) ids.push_back(n.ID);
    return ids;
  }
};

TEST_F(SnapshotMetaTest, MergeRules) {
  // No node is inserted: side rows do not need one.
  std::string id(32, 'S');
  EXPECT_EQ(GetSnapshotMeta(db_, id), json::object()) << "no row: empty map";

  MergeSnapshotMeta(db_, id, {{"gateVerdict", "review"}, {"dismissed", true}, {"n", 3}});
  // Removes `dismissed` and adds `approvedAt`; gateVerdict and n, which this patch does not name,
  // keep their values.
  MergeSnapshotMeta(db_, id, {{"dismissed", nullptr}, {"approvedAt", 1700000000000LL}});
  EXPECT_EQ(GetSnapshotMeta(db_, id), json({{"gateVerdict", "review"}, {"n", 3}, {"approvedAt", 1700000000000LL}}));
  auto row = db_.QueryRow("SELECT meta_json FROM snapshot_meta WHERE snap_id = ?", core::sqlite::Blob{id});
  // The stored text has sorted keys and no spaces.
  EXPECT_EQ(row->Text(0), R"({"approvedAt":1700000000000,"gateVerdict":"review","n":3})");

  MergeSnapshotMeta(db_, id, {{"gateVerdict", nullptr}, {"n", nullptr}, {"approvedAt", nullptr}});
  row = db_.QueryRow("SELECT meta_json FROM snapshot_meta WHERE snap_id = ?", core::sqlite::Blob{id});
  EXPECT_EQ(row->Text(0), "{}") << "an emptied map is stored as the empty object";
}

TEST_F(SnapshotMetaTest, CorruptSideRowIsAnErrorButNotForReads) {
  std::string id = InsertNodeDirect(db_, "Snapshot", {{"files", json::array()}});
  // Written directly to bypass MergeSnapshotMeta; 'not json' fails to parse on read.
  db_.Exec("INSERT INTO snapshot_meta VALUES (?, 'not json')", core::sqlite::Blob{id});
  EXPECT_THROW(
      {
        try {
          GetSnapshotMeta(db_, id);
        } catch (const Error& e) {
          EXPECT_THAT(e.what(), ::testing::StartsWith("unmarshaling snapshot_meta: "));
          throw;
        }
      },
      Error);
  EXPECT_EQ(GetNode(db_, id)->Payload, json({{"files", json::array()}})) << "the overlay's failure is ignored";
}

// Merges of different keys racing on one node all survive, from threads of
// one DB and from separate handles alike.
TEST_F(SnapshotMetaTest, ConcurrentMergesKeepEveryKey) {
  // Eight threads each write fifteen distinct keys; even threads use db_ and odd threads a second
  // handle, so a lost update shows up as fewer than 120 keys.
  const std::string id(32, 'C');
  DB other = DB::Open(DBPath(), ObjectsPath());
  constexpr int kThreads = 8, kKeys = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DB& db = t % 2 == 0 ? db_ : other;
      for (int k = 0; k < kKeys; ++k) MergeSnapshotMeta(db, id, {{"k" + std::to_string(t) + "_" + std::to_string(k), k}});
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(GetSnapshotMeta(db_, id).size(), static_cast<size_t>(kThreads * kKeys));
}

TEST_F(SnapshotMetaTest, SnapshotsByStatus) {
  // held: verdict in the stored payload; side: verdict only in the side map;
  // both: in both; moved: stored "review" but the side map says "pass".
  std::string held = Insert("Snapshot", {{"n", 1}, {"gateVerdict", "review"}}, 100);
  std::string side = Insert("Snapshot", {{"n", 2}}, 300);
  std::string both = Insert("Snapshot", {{"n", 3}, {"gateVerdict", "block"}}, 200);
  std::string moved = Insert("Snapshot", {{"n", 4}, {"gateVerdict", "review"}}, 400);
  std::string passed = Insert("Snapshot", {{"n", 5}, {"gateVerdict", "pass"}}, 500);
  std::string finding = Insert("Finding", {{"title", "x"}}, 600);
  MergeSnapshotMeta(db_, side, {{"gateVerdict", "review"}});
  MergeSnapshotMeta(db_, both, {{"gateVerdict", "block"}});
  MergeSnapshotMeta(db_, moved, {{"gateVerdict", "pass"}});
  MergeSnapshotMeta(db_, finding, {{"gateVerdict", "review"}});
  MergeSnapshotMeta(db_, std::string(32, 'G'), {{"gateVerdict", "review"}});  // a side row of no node

  auto nodes = SnapshotsByStatus(db_, "gateVerdict", {"review", "block"});
  EXPECT_THAT(IDs(nodes), ElementsAre(moved, side, both, held));
  EXPECT_EQ(nodes[0].Payload["gateVerdict"], "pass") << "candidates carry the side map's value";
  for (const auto& n : nodes) EXPECT_EQ(n.Kind, "Snapshot");
  (void)passed;

  // `passed` matches through its payload, and `moved` matches only through its side row.
  EXPECT_THAT(IDs(SnapshotsByStatus(db_, "gateVerdict", {"pass"})), ElementsAre(passed, moved));
}

TEST_F(SnapshotMetaTest, SnapshotsByStatusArguments) {
  try {
    SnapshotsByStatus(db_, "gate-verdict", {"review"});
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), R"(snapshots by status: key "gate-verdict" is not an identifier)");
  }
  // A key that would change the SQL is rejected by the identifier check before any statement is
  // built.
  EXPECT_THROW(SnapshotsByStatus(db_, "x') OR 1=1 --", {"review"}), Error);
  db_.Close();
  // Closed first to show that empty values return before any connection is leased.
  EXPECT_TRUE(SnapshotsByStatus(db_, "gateVerdict", {}).empty()) << "no values: no query, even on a closed handle";
}

// The payload lookup must use the partial index on gateVerdict, which SQLite
// picks only when the kind is spelled literally in the statement. The
// statements are taken from the running query by tracing its connection.
TEST_F(SnapshotMetaTest, GateVerdictLookupUsesItsIndex) {
  std::vector<std::string> statements;
  {
    Conn conn = db_.Lease();  // the pool's only idle connection, handed out again below
    // Statements are recorded as they start, so the trace must be installed before the query runs.
    sqlite3_trace_v2(
        conn->Handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* stmt, void*) {
          static_cast<std::vector<std::string>*>(ctx)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
          return 0;
        },
        &statements);
  }
  SnapshotsByStatus(db_, "gateVerdict", {"review"});
  Conn conn = db_.Lease();
  // Tracing is switched off before the EXPLAIN statements run, so they are not recorded, and
  // before `statements` goes out of scope.
  sqlite3_trace_v2(conn->Handle(), 0, nullptr, nullptr);

  int checked = 0;
  for (const auto& sql : statements) {
    // Only the payload lookup reads nodes; the snapshot_meta query is skipped. `checked` then
    // confirms there was exactly one such statement.
    if (sql.find("FROM nodes") == std::string::npos) continue;
    // sqlite3_sql returns the text with its ? placeholder unbound, which EXPLAIN QUERY PLAN can
    // prepare as it is; column 3 is the plan's detail text.
    auto st = conn->Prepare("EXPLAIN QUERY PLAN " + sql);
    std::string plan;
    while (st.Step()) plan += st.Text(3) + "\n";
    EXPECT_THAT(plan, HasSubstr("USING INDEX nodes_snapshot_gate_verdict")) << sql;
    ++checked;
  }
  EXPECT_EQ(checked, 1);
}

// The helper sets each range's end line to start + 4. The results must come ordered by start line
// within one file and by file then start line across a snapshot, and the `other` snapshot's range
// must not appear.
TEST_F(GraphTest, AuthorshipRanges) {
  const std::string snap(32, 'A'), other(32, 'B');
  auto range = [](std::string path, int64_t start, std::string agent) {
    return AuthorshipRange{.FilePath = std::move(path),
                           .StartLine = start,
                           .EndLine = start + 4,
                           .AuthorType = "agent",
                           .Agent = std::move(agent),
                           .Model = "m",
                           .SessionID = "s",
                           .CreatedAt = 42};
  };
  {
    Tx tx = db_.BeginTx();
    InsertAuthorshipRange(tx, snap, range("b.go", 10, "first"));
    InsertAuthorshipRange(tx, snap, range("b.go", 10, "second"));  // same key: replaced
    InsertAuthorshipRange(tx, snap, range("b.go", 1, "x"));
    InsertAuthorshipRange(tx, snap, range("a.go", 20, "x"));
    InsertAuthorshipRange(tx, other, range("a.go", 1, "x"));
    tx.Commit();
  }
  auto file = GetAuthorshipRanges(db_, snap, "b.go");
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0], range("b.go", 1, "x"));
  EXPECT_EQ(file[1], range("b.go", 10, "second"));

  std::vector<std::pair<std::string, int64_t>> order;
  for (const auto& r : GetAllAuthorshipRanges(db_, snap)) order.emplace_back(r.FilePath, r.StartLine);
  EXPECT_THAT(order, ElementsAre(std::pair<std::string, int64_t>{"a.go", 20}, std::pair<std::string, int64_t>{"b.go", 1},
                                 std::pair<std::string, int64_t>{"b.go", 10}));
}

}  // namespace
}  // namespace zov::engine::graph
