/*
 * Tests merging and consolidation against a real graph database in a temporary directory. A table
 * of cases drives mergeRanges with small Rec records and compares only lines and agent through
 * Spans. The ConsolidateTest fixture opens a fresh database, creates snapshot nodes and writes
 * checkpoints through a CheckpointWriter. Its tests then check the stored ranges, the
 * AuthorshipLog payload, the ATTRIBUTED_IN edge and whether pending checkpoints were cleared. The
 * last test inserts ranges by hand to check the blame summaries.
 */
#include "engine/authorship/consolidate.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/cas/cas.h"
#include "core/graph/graph.h"
#include "core/testutil/tempdir.h"
#include "engine/authorship/blame.h"
#include "engine/graph/authorship_ranges.h"
#include "engine/graph/db.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/reads.h"

namespace zov::engine::authorship {
namespace {

namespace fs = std::filesystem;

// Every record is an ai checkpoint of f.go with model m, so only lines, agent, ts and session vary
// between cases.
CheckpointRecord Rec(int64_t start, int64_t end, std::string agent, int64_t ts, std::string session = "s") {
  return {.file = "f.go", .start_line = start, .end_line = end, .author_type = "ai", .agent = std::move(agent),
          .model = "m", .session_id = std::move(session), .ts = ts};
}

struct Span {
  int64_t start, end;
  std::string agent;
  bool operator==(const Span&) const = default;
};

// Keeps just lines and agent, so each expected result fits on one line of the table.
std::vector<Span> Spans(const std::vector<CheckpointRecord>& recs) {
  std::vector<Span> out;
  for (const auto& r : recs) out.push_back({r.start_line, r.end_line, r.agent});
  return out;
}

// gtest calls this to print Spans in failure messages.
void PrintTo(const Span& s, std::ostream* os) { *os << s.start << "-" << s.end << " " << s.agent; }

TEST(MergeRanges, Cases) {
  struct Case {
    const char* why;
    std::vector<CheckpointRecord> in;
    std::vector<Span> want;
  };
  // In the nested case, A's 3-8 record at ts 2 owns 3-4 and 6-8 and joins the ts 1 A record around
  // it, because attribution ignores ts; this gives 1-4 and 6-10. The 2^31 case checks that line
  // numbers past the 32-bit range come back intact.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"newer record splits an older one", {Rec(1, 10, "A", 100), Rec(5, 6, "B", 200)},
       {{1, 4, "A"}, {5, 6, "B"}, {7, 10, "A"}}},
      {"older record does not take lines from a newer one", {Rec(5, 6, "B", 200), Rec(1, 10, "A", 100)},
       {{1, 4, "A"}, {5, 6, "B"}, {7, 10, "A"}}},
      {"adjacent ranges of one attribution join", {Rec(1, 3, "A", 1, "s1"), Rec(4, 6, "A", 2, "s2")}, {{1, 6, "A"}}},
      {"a gap keeps them apart", {Rec(1, 3, "A", 1), Rec(5, 6, "A", 2)}, {{1, 3, "A"}, {5, 6, "A"}}},
      {"lone reversed record unchanged", {Rec(9, 3, "A", 1)}, {{9, 3, "A"}}},
      {"reversed record beside another owns nothing", {Rec(9, 3, "A", 1), Rec(1, 2, "B", 2)}, {{1, 2, "B"}}},
      {"equal ts: the later record wins", {Rec(1, 4, "A", 5), Rec(2, 3, "B", 5)},
       {{1, 1, "A"}, {2, 3, "B"}, {4, 4, "A"}}},
      {"nested owners rejoin around a newer middle", {Rec(1, 10, "A", 1), Rec(3, 8, "A", 2), Rec(5, 5, "B", 3)},
       {{1, 4, "A"}, {5, 5, "B"}, {6, 10, "A"}}},
      {"a range of 2^31 lines", {Rec(1, int64_t{1} << 31, "A", 1), Rec(7, 7, "B", 2)},
       {{1, 6, "A"}, {7, 7, "B"}, {8, int64_t{1} << 31, "A"}}},
  };
  // The why text names the failing case.
  for (const auto& c : cases) EXPECT_EQ(Spans(mergeRanges(c.in)), c.want) << c.why;
}

TEST(MergeRanges, RangeTakesItsFirstOwnersSessionAndTime) {
  // Sessions differ but attribution matches, so the records join into one range that reports the
  // first record's session and ts.
  auto out = mergeRanges({Rec(1, 3, "A", 10, "first"), Rec(4, 6, "A", 20, "second")});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].session_id, "first");
  EXPECT_EQ(out[0].ts, 10);
  EXPECT_EQ(out[0].file, "f.go");
  // The model is part of the attribution.
  auto b = Rec(4, 6, "A", 20);
  // Only the model differs now, which is enough to keep the two ranges apart.
  b.model = "other";
  EXPECT_EQ(mergeRanges({Rec(1, 3, "A", 10), b}).size(), 2u);
}

class ConsolidateTest : public ::testing::Test {
 protected:
  // tmp_ is declared before db_, so the temporary directory exists when the database files are
  // created inside it.
  ConsolidateTest() : db_(graph::DB::Open(tmp_.Path("db.sqlite"), tmp_.Path("objects"))) {}

  std::string Snap(const std::string& name) {
    // Inserts a snapshot node directly and returns its id, which the tests pass as snapshot_id.
    return graph::InsertNodeDirect(db_, core::graph::KindSnapshot, {{"sourceRef", name}});
  }
  std::vector<core::graph::Node> Logs() { return graph::GetNodesByKind(db_, core::graph::KindAuthorshipLog); }
  void Write(CheckpointRecord r) { writer_.Write(std::move(r)); }

  testutil::TempDir tmp_;
  graph::DB db_;
  // Checkpoints written through this writer carry the session sess, which the tests expect on
  // stored rows instead of the Rec session.
  CheckpointWriter writer_{tmp_.Path(), "sess"};
};

TEST_F(ConsolidateTest, NothingPendingAndNoPreviousWritesNothing) {
  std::string s = Snap("a");
  // No previous snapshot and no checkpoints hit the early return, so not even a log node is
  // written.
  Consolidate(db_, s, "", tmp_.Path());
  EXPECT_TRUE(Logs().empty());
  EXPECT_EQ(graph::EdgeCount(db_), 0);
}

TEST_F(ConsolidateTest, FoldsCheckpointsIntoRangesLogAndEdge) {
  std::string s = Snap("a");
  Write(Rec(1, 10, "A", 100));
  Write(Rec(5, 6, "B", 200));
  // An empty agent, so it must not appear in the payload's agents list.
  auto other = Rec(1, 2, "", 150);
  other.file = "g.go";
  other.author_type = "human";
  Write(other);

  Consolidate(db_, s, "", tmp_.Path());

  auto ranges = graph::GetAllAuthorshipRanges(db_, s);
  // f.go's two checkpoints merge into 1-4 A, 5-6 B and 7-10 A, and g.go adds one range, making
  // four rows.
  ASSERT_EQ(ranges.size(), 4u);
  EXPECT_EQ(ranges[0].FilePath, "f.go");
  EXPECT_EQ(ranges[1].StartLine, 5);
  EXPECT_EQ(ranges[1].Agent, "B");
  EXPECT_EQ(ranges[1].SessionID, "sess");
  EXPECT_EQ(ranges[3].FilePath, "g.go");
  // One now value is shared by the rows of both files.
  EXPECT_EQ(ranges[0].CreatedAt, ranges[3].CreatedAt);

  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  const auto& p = logs[0].Payload;
  EXPECT_EQ(p["snapshotId"], BytesToHex(s));
  EXPECT_EQ(p["checkpoints"], 3);
  EXPECT_EQ(p["files"], 2);
  EXPECT_EQ(p["ranges"], 4);
  // Agents appear in the order of their first checkpoint; g.go's empty agent is left out.
  EXPECT_EQ(p["agents"], nlohmann::json::array({"A", "B"}));
  EXPECT_TRUE(p["consolidatedAt"].is_string());
  auto edges = graph::GetEdges(db_, s, core::graph::ATTRIBUTED_IN);
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].Dst, logs[0].ID);

  EXPECT_EQ(CountPendingCheckpoints(tmp_.Path()), 0);
  // Clearing removes the checkpoints directory itself, not only the files inside it.
  EXPECT_FALSE(fs::exists(tmp_.Path("checkpoints")));
}

TEST_F(ConsolidateTest, ForwardPortsUntouchedRanges) {
  std::string prev = Snap("prev");
  {
    graph::Tx tx = db_.BeginTx();
    // Three previous ranges: f.go's is adjacent to a new checkpoint, g.go's overlaps one, and h.go
    // has none.
    for (auto [file, start, end] : {std::tuple{"f.go", 20, 30}, {"g.go", 20, 30}, {"h.go", 1, 5}}) {
      graph::InsertAuthorshipRange(tx, prev, {.FilePath = file, .StartLine = start, .EndLine = end,
                                              .AuthorType = "ai", .Agent = "old", .CreatedAt = 7});
    }
    tx.Commit();
  }
  auto f = Rec(31, 40, "new", 1);  // next to f.go's 20-30: it survives
  Write(f);
  auto g = Rec(30, 40, "new", 2);  // overlaps g.go's 20-30 on line 30: it goes
  g.file = "g.go";
  Write(g);

  std::string next = Snap("next");
  Consolidate(db_, next, prev, tmp_.Path());

  auto ranges = graph::GetAllAuthorshipRanges(db_, next);
  std::vector<std::tuple<std::string, int64_t, std::string>> got;
  for (const auto& r : ranges) got.emplace_back(r.FilePath, r.StartLine, r.Agent);
  // f.go keeps both the old and the new range because they only touch; g.go keeps only the new
  // one.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, int64_t, std::string>>{
                     {"f.go", 20, "old"}, {"f.go", 31, "new"}, {"g.go", 30, "new"}, {"h.go", 1, "old"}}));
  EXPECT_EQ(ranges[0].CreatedAt, 7);  // carried forward unchanged
  // Only the two merged checkpoint ranges count; the two carried ranges do not.
  EXPECT_EQ(Logs().at(0).Payload["ranges"], 2);
}

TEST_F(ConsolidateTest, NoCheckpointsWithPreviousCopiesAndStillLogs) {
  std::string prev = Snap("prev");
  {
    graph::Tx tx = db_.BeginTx();
    graph::InsertAuthorshipRange(tx, prev, {.FilePath = "a", .StartLine = 1, .EndLine = 2, .AuthorType = "ai"});
    tx.Commit();
  }
  std::string next = Snap("next");
  // No checkpoints but a previous snapshot, so the early return is skipped.
  Consolidate(db_, next, prev, tmp_.Path());
  EXPECT_EQ(graph::GetAllAuthorshipRanges(db_, next).size(), 1u);
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Payload["checkpoints"], 0);
  EXPECT_EQ(logs[0].Payload["files"], 0);
  EXPECT_EQ(logs[0].Payload["ranges"], 0);
  // With no agents at all the payload holds null, not an empty array.
  EXPECT_TRUE(logs[0].Payload["agents"].is_null());
  EXPECT_TRUE(graph::HasEdgeByDst(db_, core::graph::ATTRIBUTED_IN, logs[0].ID));
}

TEST_F(ConsolidateTest, FailureLeavesGraphAndCheckpointsAsTheyWere) {
  std::string s = Snap("a");
  Write(Rec(1, 3, "A", 1));
  // Dropping the table makes every range insert fail after the checkpoints have been read.
  db_.Exec("DROP TABLE authorship_ranges");
  try {
    Consolidate(db_, s, "", tmp_.Path());
    FAIL() << "no error";
  } catch (const Error& e) {
    // With no previous snapshot, the range insert is the first step to fail, and Wrapped prefixes
    // its name.
    EXPECT_TRUE(std::string(e.what()).starts_with("inserting authorship range: ")) << e.what();
  }
  // No log node exists after the failure, so nothing from the transaction was committed.
  EXPECT_TRUE(Logs().empty());
  // Clearing never ran, so the checkpoint is still pending.
  EXPECT_EQ(CountPendingCheckpoints(tmp_.Path()), 1);
}

TEST_F(ConsolidateTest, SummariesCountLinesByAuthor) {
  std::string s = Snap("a");
  {
    graph::Tx tx = db_.BeginTx();
    auto add = [&](std::string file, int64_t start, int64_t end, std::string type, std::string agent) {
      graph::InsertAuthorshipRange(tx, s, {.FilePath = file, .StartLine = start, .EndLine = end,
                                           .AuthorType = type, .Agent = agent});
    };
    add("a.go", 1, 10, "ai", "exec");
    add("a.go", 11, 15, "human", "");
    // An author type other than ai is expected to count as human: 11-15 and 16-20 make up the 10
    // human lines.
    add("a.go", 16, 20, "person", "");
    // An ai range with no agent is expected under unknown-ai in by_agent.
    add("b.go", 1, 4, "ai", "");
    add("b.go", 9, 3, "ai", "exec");  // reversed: no lines
    tx.Commit();
  }
  // A single edge, so ProjectStats reports edge_count 1.
  graph::InsertEdgeDirect(db_, s, core::graph::HAS_FILE, s, "");

  auto fa = BlameFileSummary(db_, s, "a.go");
  EXPECT_EQ(fa.total_lines, 20);
  EXPECT_EQ(fa.ai_lines, 10);
  EXPECT_EQ(fa.human_lines, 10);
  EXPECT_DOUBLE_EQ(fa.ai_pct, 50);
  EXPECT_EQ(fa.agents, std::vector<std::string>{"exec"});

  auto none = BlameFileSummary(db_, s, "missing.go");
  EXPECT_EQ(none.total_lines, 0);
  EXPECT_EQ(none.ai_pct, 0);
  EXPECT_EQ(ToJSON(none).dump(), R"({"file":"missing.go","total_lines":0,"ai_lines":0,"human_lines":0,"ai_pct":0.0})");

  auto p = ProjectStats(db_, s);
  // 24 lines are a.go's 20 plus b.go's 1-4; the reversed row adds none.
  EXPECT_EQ(p.total_lines, 24);
  EXPECT_EQ(p.ai_lines, 14);
  EXPECT_EQ(p.human_lines, 10);
  EXPECT_EQ(p.edge_count, 1);
  EXPECT_EQ(p.by_agent, (std::map<std::string, int64_t>{{"exec", 10}, {"unknown-ai", 4}}));
  // The reversed row is still returned by Blame, even though it counts no lines.
  EXPECT_EQ(Blame(db_, s, "b.go").size(), 2u);
}

}  // namespace
}  // namespace zov::engine::authorship
