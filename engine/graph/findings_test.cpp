/*
 * Tests findings on GraphTest's database, with one empty Snapshot node per test as the link
 * target. It covers filled defaults, the canonical stored payload and state, re-saving without
 * touching stored state, and snapshot text that makes no link. It also covers refused input,
 * ordering and state filtering, findings stored without a state, and a trigger-forced link failure
 * that must roll back the whole save.
 */
#include "engine/graph/findings.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/hex.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/reads.h"
#include "engine/graph/snapshot_meta.h"
#include "engine/graph/test_util.h"

namespace zov::engine::graph {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::GraphTest;

// Returns the message of any std::exception fn throws, or an empty string when fn returns.
std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class FindingsTest : public GraphTest {
 protected:
  // snap_ holds the raw identifier bytes, and Make stores them hex-encoded, so each made finding
  // links to this snapshot.
  FindingsTest() : snap_(InsertNodeDirect(db_, "Snapshot", {{"files", json::array()}})) {}

  Finding Make(std::string description) {
    Finding f;
    f.Description = std::move(description);
    f.SnapshotHex = BytesToHex(snap_);
    return f;
  }
  void SetCreatedAt(const std::string& id, int64_t ms) {
    // Sets created_at directly, since saves inside one test may share a millisecond and would
    // otherwise fall back on identifier order.
    db_.Exec("UPDATE nodes SET created_at = ? WHERE id = ?", ms, core::sqlite::Blob{id});
  }
  static std::vector<std::string> IDs(const std::vector<Finding>& findings) {
    std::vector<std::string> ids;
    for (const auto& f : findings) ids.push_back(f.ID);
    return ids;
  }

  std::string snap_;
};

TEST_F(FindingsTest, SaveFillsDefaultsAndStoresContentStateAndLink) {
  Finding f = Make("token is logged");
  f.Files = {"b.go", "a.go"};
  f.Symptom = "secret in the log";
  std::string id = SaveFinding(db_, f);
  EXPECT_EQ(f.ID, id);
  EXPECT_EQ(f.State, "open");
  EXPECT_EQ(f.Severity, "note");
  EXPECT_THAT(f.Files, ElementsAre("a.go", "b.go"));

  auto raw = GetNodeRawPayload(db_, id);
  EXPECT_EQ(raw.Kind, "Finding");
  // The stored payload is canonical JSON with sorted keys and sorted files, and carries no state,
  // reason or times.
  EXPECT_EQ(raw.Payload, R"({"criterion":"","description":"token is logged","files":["a.go","b.go"],)"
                         R"("prescription":"","severity":"note","snapshot":")" +
                             f.SnapshotHex + R"(","symptom":"secret in the log"})")
      << "content only: the state lives in the side map";
  // The state lives in the side map, and the empty reason is written too.
  auto meta = GetSnapshotMeta(db_, id);
  EXPECT_EQ(meta["state"], "open");
  EXPECT_EQ(meta["stateReason"], "");
  EXPECT_TRUE(meta["updatedAt"].is_number());

  auto found = FindingsForSnapshot(db_, snap_);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].ID, id);
  EXPECT_EQ(found[0].State, "open");
  EXPECT_EQ(found[0].Severity, "note");
  EXPECT_EQ(found[0].Symptom, "secret in the log");
  EXPECT_THAT(found[0].Files, ElementsAre("a.go", "b.go"));
  EXPECT_GT(found[0].CreatedAt, 0);
  EXPECT_GT(found[0].UpdatedAt, 0);

  Finding reordered = Make("token is logged");
  reordered.Files = {"a.go", "b.go"};
  reordered.Symptom = "secret in the log";
  // Same content with files in the other order must give the stored identifier.
  EXPECT_EQ(SaveFinding(db_, reordered), id) << "the order of files does not change the identity";
}

TEST_F(FindingsTest, SavingAgainKeepsTheStoredState) {
  Finding f = Make("race on the cache");
  std::string id = SaveFinding(db_, f);
  UpdateFindingState(db_, id, "fixed", "lock added");

  Finding again = Make("race on the cache");
  again.State = "open";
  again.StateReason = "new review";
  // The stored finding is fixed, so this save must return its identifier and leave state and
  // reason as they were.
  EXPECT_EQ(SaveFinding(db_, again), id);
  auto all = ListFindingsByState(db_, {});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].State, "fixed");
  EXPECT_EQ(all[0].StateReason, "lock added");

  UpdateFindingState(db_, id, "fixed", "");
  // Setting the same state with an empty reason clears the reason.
  EXPECT_EQ(ListFindingsByState(db_, {})[0].StateReason, "") << "an empty reason replaces the earlier one";
}

TEST_F(FindingsTest, SnapshotThatIsNoIdentifierGivesNoLink) {
  // Each text fails to decode in its own way: empty is never decoded, "not-hex" has non-hex
  // characters, "abc" has an odd length. The descriptions differ, so each save makes a new node.
  for (std::string hex : {"", "not-hex", "abc"}) {
    SCOPED_TRACE(hex);
    Finding f = Make("unlinked " + hex);
    f.SnapshotHex = hex;
    std::string id = SaveFinding(db_, f);
    EXPECT_TRUE(GetEdges(db_, id, "FINDING_OF").empty());
    EXPECT_EQ(GetNode(db_, id)->Payload["snapshot"], hex);
  }
  // None of the saves linked, so the snapshot has no findings.
  EXPECT_TRUE(FindingsForSnapshot(db_, snap_).empty());
}

TEST_F(FindingsTest, Refusals) {
  Finding blank = Make(" \n\t");
  EXPECT_EQ(ErrorOf([&] { SaveFinding(db_, blank); }), "finding needs a description");

  Finding f = Make("x");
  std::string id = SaveFinding(db_, f);
  EXPECT_EQ(ErrorOf([&] { UpdateFindingState(db_, id, "Fixed", "r"); }), "invalid finding state \"Fixed\"");
  // Quote escapes the newline, so the message shows \n.
  EXPECT_EQ(ErrorOf([&] { UpdateFindingState(db_, id, "open\n", "r"); }), "invalid finding state \"open\\n\"");
  EXPECT_EQ(ErrorOf([&] { UpdateFindingState(db_, snap_, "fixed", "r"); }), "finding not found");
  // Thirty-two 'z' bytes name no node.
  EXPECT_EQ(ErrorOf([&] { UpdateFindingState(db_, std::string(32, 'z'), "fixed", "r"); }), "finding not found");
}

TEST_F(FindingsTest, ListingOrderAndStateFilter) {
  Finding a = Make("a"), b = Make("b"), c = Make("c"), d = Make("d");
  for (Finding* f : {&a, &b, &c, &d}) SaveFinding(db_, *f);
  SetCreatedAt(a.ID, 1000);
  SetCreatedAt(b.ID, 3000);
  SetCreatedAt(c.ID, 2000);
  SetCreatedAt(d.ID, 2000);
  UpdateFindingState(db_, b.ID, "accepted", "shipped anyway");
  // Times a=1000, b=3000, c=d=2000. Afterwards b is accepted, c dismissed, and a and d are open.
  UpdateFindingState(db_, c.ID, "dismissed", "");

  auto [first, second] = std::minmax(c.ID, d.ID);
  EXPECT_THAT(IDs(ListFindingsByState(db_, {})), ElementsAre(b.ID, first, second, a.ID))
      << "newest first; the same millisecond by identifier bytes";
  EXPECT_THAT(IDs(FindingsForSnapshot(db_, snap_)), ElementsAre(b.ID, first, second, a.ID));
  // c is dismissed, so the filter keeps b, d and a in date order.
  EXPECT_THAT(IDs(ListFindingsByState(db_, {"open", "accepted"})), ElementsAre(b.ID, d.ID, a.ID));
  EXPECT_TRUE(ListFindingsByState(db_, {"fixed"}).empty());
}

TEST_F(FindingsTest, StoredFindingWithoutStateReadsOpen) {
  // Written without SaveFinding, so there is no side-map state, and files mixes a string with the
  // number 3.
  std::string id = InsertNodeDirect(db_, "Finding", {{"description", "imported"}, {"files", {"x", 3}}});
  auto all = ListFindingsByState(db_, {"open"});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].ID, id);
  EXPECT_EQ(all[0].Severity, "") << "no default severity on reading";
  EXPECT_THAT(all[0].Files, ElementsAre("x"));
  EXPECT_EQ(all[0].UpdatedAt, 0);
}

TEST_F(FindingsTest, FailedLinkLeavesNothingBehind) {
  db_.Exec(
      "CREATE TRIGGER no_links BEFORE INSERT ON edges WHEN NEW.type = 'FINDING_OF' "
      "BEGIN SELECT RAISE(ABORT, 'links refused'); END");
  Finding f = Make("half written");
  EXPECT_THAT(ErrorOf([&] { SaveFinding(db_, f); }), StartsWith("linking finding to snapshot: "));
  // The node inserted earlier in the same transaction was rolled back with the link.
  EXPECT_TRUE(ListFindingsByState(db_, {}).empty()) << "the node went with the failed link";

  db_.Exec("DROP TRIGGER no_links");
  // The failed save already filled f's defaults but not f.ID. With the node absent, the same
  // content now saves in full.
  std::string id = SaveFinding(db_, f);
  EXPECT_EQ(GetSnapshotMeta(db_, id)["state"], "open");
  EXPECT_EQ(FindingsForSnapshot(db_, snap_).size(), 1u);
}

}  // namespace
}  // namespace zov::engine::graph
