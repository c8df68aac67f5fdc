/*
 * Tests the Resolver against a small graph. The fixture inserts nodes straight into the nodes
 * table, hands four snapshots to AutoRefManager::OnSnapshotCreated, and adds two workspaces and
 * one ref. The tests then check table-driven selector and failure cases, the capped ambiguity
 * message, and the ordering used when snapshot nodes have no log. Each case builds a fresh
 * Resolver over the same DB.
 */
#include "engine/ref/resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/hex.h"
#include "engine/graph/nodes.h"
#include "engine/graph/test_util.h"
#include "engine/ref/ref.h"

namespace zov::engine::ref {
namespace {

using ::testing::HasSubstr;

class ResolverTest : public graph::testing::GraphTest {
 protected:
  ResolverTest() {
    AutoRefManager autos(db_);
    for (int i = 1; i <= 4; ++i) {
      // Identifiers are 32 bytes (64 hex digits) and created_at runs from 1 to 4, so snaps_[3] is
      // the newest; the cases expect last to give snaps_[3] and prev to give snaps_[2].
      snaps_.push_back(Raw(std::string(31, 's') + char('0' + i), "Snapshot", i));
      autos.OnSnapshotCreated(snaps_.back());
    }
    cs_ = Raw(std::string(32, 'c'), "ChangeSet", 1);
    // head_ is named only as feat's headSnapshot. The ref set below points ws.feat.head at
    // snaps_[2], and the cases expect @ws:feat:head to give snaps_[2], so the ref is what answers.
    head_ = Raw(std::string(32, 'h'), "Snapshot", 0);
    feat_ = Workspace(std::string(16, 'f'), {{"name", "feat"},
                                              {"baseSnapshot", BytesToHex(snaps_[0])},
                                              {"headSnapshot", BytesToHex(head_)}});
    // The name holds a colon and there is no headSnapshot, which yields both the three-part
    // @ws:team:feat:base case and the 'has no head snapshot' failure.
    team_ = Workspace(std::string(16, 't'), {{"name", "team:feat"}, {"baseSnapshot", BytesToHex(snaps_[1])}});
    RefManager(db_).Set("ws.feat.head", snaps_[2], "Snapshot");
    // Twelve nodes whose identifiers start with abcdef12.
    for (int i = 0; i < 12; ++i) Raw(HexToBytes("abcdef12") + std::string(27, 'x') + char('a' + i), "File", 1);
    // A 5-byte identifier: its 8-digit hex prefix resolves it, while 7 and 9 digits are reported
    // as not found.
    Raw(HexToBytes("0123456789"), "File", 1);
  }

  std::string Raw(std::string id, const char* kind, int64_t at) {
    db_.Exec("INSERT INTO nodes (id, kind, payload, created_at) VALUES (?, ?, '{}', ?)", core::sqlite::Blob{id}, kind,
             at);
    return id;
  }
  std::string Workspace(std::string id, const nlohmann::json& payload) {
    graph::Tx tx = db_.BeginTx();
    graph::InsertWorkspace(tx, id, payload);
    tx.Commit();
    return id;
  }
  // Turns any outcome into one comparable string; NotFoundError gets a "NotFound " tag so the
  // cases can tell it from other errors with similar text.
  std::string Message(std::string_view input, std::optional<std::string_view> want = std::nullopt) {
    try {
      Resolver(db_).Resolve(input, want);
      return "resolved";
    } catch (const NotFoundError& e) {
      return "NotFound " + std::string(e.what());
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  std::vector<std::string> snaps_;
  std::string cs_, head_, feat_, team_;
};

// Among these, prev~1 lands where last~2 does, latest~3 is expected to equal latest itself, and
// @ws:feat:base passes with want Workspace although the result kind is Snapshot.
TEST_F(ResolverTest, ResolvesSelectors) {
  struct Case {
    std::string input;
    std::optional<std::string> want;
    std::string id, kind;
  } cases[] = {
      {"@snap:last", {}, snaps_[3], "Snapshot"},
      {"@snap:prev", {}, snaps_[2], "Snapshot"},
      {"@snap:prev~1", {}, snaps_[1], "Snapshot"},
      {"@snap:last~2", {}, snaps_[1], "Snapshot"},
      {"@snapshot:last", "Snapshot", snaps_[3], "Snapshot"},
      {"@snap:latest", {}, snaps_[3], "Snapshot"},
      {"@snap:latest~3", {}, snaps_[3], "Snapshot"},
      {"@cs:last", {}, cs_, "ChangeSet"},
      {"@ws:feat:head", {}, snaps_[2], "Snapshot"},
      {"@ws:feat:base", "Workspace", snaps_[0], "Snapshot"},
      {"@ws:team:feat:base", {}, snaps_[1], "Snapshot"},
      {"@ws:feat", {}, feat_, "Workspace"},
      {"snap.latest", {}, snaps_[3], "Snapshot"},
      {BytesToHex(cs_), {}, cs_, "ChangeSet"},
      {"01234567", {}, HexToBytes("0123456789"), "File"},
  };
  for (const auto& c : cases) {
    auto r = Resolver(db_).Resolve(c.input, c.want);
    EXPECT_EQ(r, (ResolveResult{c.id, c.kind})) << c.input;
  }
}

// Exact messages are pinned: @cs:prev reports its rewritten form @cs:last~1, uppercase hex is
// echoed lowercased, and a ref of the wrong kind ends as not found rather than a kind error.
TEST_F(ResolverTest, ReportsFailures) {
  struct Case {
    std::string input;
    std::optional<std::string> want;
    std::string message;
  } cases[] = {
      {"@SNAP:last", {}, "invalid selector format: @SNAP:last"},
      {"@snap:", {}, "invalid selector format: @snap:"},
      {"@snap:working", {}, "NotFound not found: @snap:working"},
      {"@cs:working", {}, "@cs:working only valid for snapshots"},
      {"@ws:feat:tip", {}, "unknown workspace position: tip (use 'head' or 'base')"},
      {"@ws:team:feat:head", {}, "workspace 'team:feat' has no head snapshot"},
      {"@ws:nope:head", {}, "NotFound not found: @ws:nope:head"},
      {"@ws:feat:head", "Snapshot", "selector is for Workspace, expected Snapshot"},
      {"@snap:nothing", {}, "unknown selector: nothing (try 'last', 'prev', 'working', or a ref name)"},
      {"@snap:last~9", {}, "NotFound not found: @snap:last~9"},
      {"@cs:prev", {}, "NotFound not found: @cs:last~1"},
      {BytesToHex(cs_), "Snapshot", "expected Snapshot but found ChangeSet"},
      {std::string(64, 'e'), {}, "NotFound not found: " + std::string(64, 'e')},
      {"0123456", {}, "NotFound not found: 0123456"},
      {"012345678", {}, "NotFound not found: 012345678"},
      {"ABCDEF1299", {}, "NotFound not found: abcdef1299"},
      {"snap.latest", "ChangeSet", "NotFound not found: snap.latest"},
      {"", {}, "NotFound not found: "},
  };
  for (const auto& c : cases) EXPECT_EQ(Message(c.input, c.want), c.message) << c.input;
}

// Twelve nodes share the prefix but only ten are listed: a header line, ten candidate lines
// showing 16 hex digits each, then the hint, giving 11 line feeds.
TEST_F(ResolverTest, AmbiguousPrefixListsTen) {
  try {
    Resolver(db_).Resolve("ABCDEF12");
    FAIL() << "no ambiguity";
  } catch (const AmbiguityError& e) {
    EXPECT_EQ(e.Prefix, "abcdef12");
    EXPECT_EQ(e.Candidates.size(), 10u);
    std::string msg = e.what();
    EXPECT_THAT(msg, HasSubstr("ambiguous prefix 'abcdef12' matches:\n  abcdef1278787878 (File)\n"));
    EXPECT_THAT(msg, ::testing::EndsWith("\nprovide more characters or use a ref"));
    EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 11);
  }
  RefManager(db_).Set("abcdef12", snaps_[0], "Snapshot");
  EXPECT_EQ(Resolver(db_).Resolve("abcdef12").ID, snaps_[0]) << "a ref is found before the prefix";
  // With want File the Snapshot ref is passed over, the prefix search runs and is ambiguous again.
  EXPECT_THROW(Resolver(db_).Resolve("abcdef12", "File"), AmbiguityError) << "a ref of another kind is skipped";
}

using EmptyResolverTest = graph::testing::GraphTest;

// Without logs, newest created_at comes first and equal times go by identifier: a and b both at 5
// give a then b, and c at 1 is two back.
TEST_F(EmptyResolverTest, LatestFallsBackToNodesWithoutLogs) {
  for (auto [id, at] : {std::pair{"b", 5}, {"a", 5}, {"c", 1}}) {
    db_.Exec("INSERT INTO nodes (id, kind, payload, created_at) VALUES (?, 'Snapshot', '{}', ?)",
             core::sqlite::Blob{id}, at);
  }
  Resolver r(db_);
  EXPECT_EQ(r.Resolve("@snap:last").ID, "a");
  EXPECT_EQ(r.Resolve("@snap:prev").ID, "b");
  EXPECT_EQ(r.Resolve("@snap:last~2").ID, "c");
}

}  // namespace
}  // namespace zov::engine::ref
