/*
 * Tests node storage in the graph database: content-addressed inserts, raw and decoded reads,
 * in-place payload updates, and the side map that holds status keys for some kinds. Each test runs
 * against GraphTest's db_. Failures are compared by their message text, so a change of wording in
 * the node functions must be mirrored here. Content-addressed kinds get an ID derived from kind
 * and canonical payload, while workspaces, reviews and review comments take IDs chosen by the
 * caller. Snapshot updates are split so that status and decoration keys go to the side map and the
 * stored content stays byte for byte.
 */
#include "engine/graph/nodes.h"

#include <chrono>
#include <cmath>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/cas/cas.h"
#include "engine/graph/snapshot_meta.h"
#include "engine/graph/test_util.h"

namespace zov::engine::graph {
namespace {

using core::cas::BytesToHex;
using core::cas::NodeID;
using nlohmann::json;
using ::testing::HasSubstr;
using testing::GraphTest;

class NodesTest : public GraphTest {
 protected:
  // The payload error message of fn, or "" when it succeeds.
  template <typename Fn>
  static std::string ErrorOf(Fn&& fn) {
    // Only Error is caught: any other exception escapes and fails the test instead of being read
    // as a message.
    try {
      fn();
      return "";
    } catch (const Error& e) {
      return e.what();
    }
  }
  // -1 when no row comes back, so a failed query is not mistaken for zero nodes.
  int64_t Count(std::string_view kind) {
    auto row = db_.QueryRow("SELECT COUNT(*) FROM nodes WHERE kind = ?", kind);
    return row ? row->Int(0) : -1;
  }
  // The minted Snapshot content that later updates are built from and compared against.
  json Snapshot() const {
    return {{"files", json::array({"a.go", "b.go"})}, {"parent", ""}, {"message", "capture"}};
  }
};

// Identifiers and stored bytes do not depend on our own canonical writer:
// the expected text is written out by hand.
TEST_F(NodesTest, IdentityAndStoredTextMatchContentAddressing) {
  json payload = {{"size", 9007199254740993LL}, {"path", "a<b>&c.go"}, {"n", 1e21}, {"lang", "go"}};
  const std::string canonical =
      R"({"lang":"go","n":1e+21,"path":"a\u003cb\u003e\u0026c.go","size":9007199254740992})";

  // The ID is the BLAKE3 digest of the kind, a newline and the canonical text, which is the same
  // value NodeID computes.
  std::string id = InsertNodeDirect(db_, "File", payload);
  EXPECT_EQ(id, core::cas::Blake3Hash("File\n" + canonical));
  EXPECT_EQ(id, NodeID("File", payload));
  RawPayload raw = GetNodeRawPayload(db_, id);
  EXPECT_EQ(raw.Kind, "File");
  EXPECT_EQ(raw.Payload, canonical);

  // Decoding turns the escapes back into characters, and size reads back as the rounded value.
  auto node = GetNode(db_, id);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->Payload["path"], "a<b>&c.go");
  EXPECT_EQ(node->Payload["size"].get<double>(), 9007199254740992.0);
}

TEST_F(NodesTest, InsertIsIdempotentAndOrderFree) {
  // The same keys in another order and spacing must canonicalize to the same text, and so to the
  // same ID.
  std::string first = InsertNodeDirect(db_, "Module", json::parse(R"({"name": "core", "patterns": ["a/**"]})"));
  int64_t created = GetNode(db_, first)->CreatedAt;
  // The pause makes a replacing second write show a different CreatedAt.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string second = InsertNodeDirect(db_, "Module", json::parse(R"({"patterns":["a/**"],"name":"core"})"));
  EXPECT_EQ(first, second);
  EXPECT_EQ(Count("Module"), 1);
  EXPECT_EQ(GetNode(db_, first)->CreatedAt, created) << "the first insert's time stays";
  EXPECT_TRUE(HasNode(db_, first));
}

TEST_F(NodesTest, MissingNode) {
  // A 32-byte ID that was never inserted: reads give empty or false results without throwing,
  // while an update throws.
  std::string id(32, '\x7f');
  EXPECT_FALSE(GetNode(db_, id));
  RawPayload raw = GetNodeRawPayload(db_, id);
  EXPECT_EQ(raw.Kind, "");
  EXPECT_EQ(raw.Payload, "");
  EXPECT_FALSE(HasNode(db_, id));
  EXPECT_EQ(ErrorOf([&] { UpdateNodePayload(db_, id, {{"a", 1}}); }), "node not found");
}

TEST_F(NodesTest, PayloadsThatCannotBeStored) {
  EXPECT_THAT(ErrorOf([&] { InsertNodeDirect(db_, "File", json::array({1, 2})); }),
              ::testing::StartsWith("marshaling payload: "));
  EXPECT_THAT(ErrorOf([&] { InsertNodeDirect(db_, "File", {{"size", std::nan("")}}); }),
              ::testing::StartsWith("computing node ID: "));
  EXPECT_EQ(Count("File"), 0);
}

TEST_F(NodesTest, BadStoredPayloadIsReported) {
  // Written around the insert path with an array payload, so the check in the read path is what
  // fires.
  db_.Exec("INSERT INTO nodes VALUES (?, 'File', '[1,2]', 1)", core::sqlite::Blob{"list"});
  EXPECT_THAT(ErrorOf([&] { GetNode(db_, "list"); }), ::testing::StartsWith("unmarshaling payload: "));
}

TEST_F(NodesTest, ChosenIdentifiers) {
  // These kinds take caller-chosen 16-byte IDs. A second insert under the same ID fails with
  // context naming the kind.
  const std::string ws(16, '\x01'), review(16, '\x02'), comment(16, '\x03');
  {
    Tx tx = db_.BeginTx();
    InsertWorkspace(tx, ws, {{"name", "feature"}});
    InsertReview(tx, review, {{"state", "open"}});
    InsertReviewComment(tx, comment, {{"body", "nit"}});
    tx.Commit();
  }
  EXPECT_EQ(GetNode(db_, ws)->Kind, "Workspace");
  EXPECT_EQ(GetNode(db_, comment)->Kind, "ReviewComment");
  Tx tx = db_.BeginTx();
  EXPECT_THAT(ErrorOf([&] { InsertWorkspace(tx, ws, {{"name", "again"}}); }),
              HasSubstr("inserting workspace: "));
  EXPECT_THAT(ErrorOf([&] { InsertReviewComment(tx, comment, {{"body", "again"}}); }),
              HasSubstr("inserting review comment: "));
}

// Workspaces and reviews accept any new payload. Content-addressed kinds refuse a changed payload
// but accept the same content written again.
TEST_F(NodesTest, UpdateOfMutableAndContentAddressedKinds) {
  const std::string ws(16, '\x01'), review(16, '\x02'), comment(16, '\x03');
  {
    Tx tx = db_.BeginTx();
    InsertWorkspace(tx, ws, {{"name", "feature"}});
    InsertReview(tx, review, {{"state", "open"}});
    InsertReviewComment(tx, comment, {{"body", "nit"}});
    tx.Commit();
  }
  std::string finding = InsertNodeDirect(db_, "Finding", {{"title", "leak"}});
  std::string file = InsertNodeDirect(db_, "File", {{"path", "a.go"}});

  // An added key is accepted too, not only a changed value.
  EXPECT_EQ(ErrorOf([&] { UpdateNodePayload(db_, ws, {{"name", "renamed"}, {"head", "x"}}); }), "");
  EXPECT_EQ(GetNode(db_, ws)->Payload["name"], "renamed");
  EXPECT_EQ(ErrorOf([&] { UpdateNodePayload(db_, review, {{"state", "closed"}}); }), "");

  EXPECT_EQ(ErrorOf([&] { UpdateNodePayload(db_, finding, {{"title", "leak"}, {"state", "closed"}}); }),
            "refusing in-place payload update of content-addressed Finding node " + BytesToHex(finding) +
                ": would break content-addressing (id != blake3(payload)); re-mint the node instead");
  EXPECT_THAT(ErrorOf([&] { UpdateNodePayload(db_, comment, {{"body", "edited"}}); }),
              HasSubstr("content-addressed ReviewComment node " + BytesToHex(comment)));
  // The same content written again keeps its address: allowed.
  EXPECT_EQ(ErrorOf([&] { UpdateNodePayload(db_, file, json::parse(R"({"path":"a.go"})")); }), "");
  // The refused update left the stored payload as minted.
  EXPECT_EQ(GetNode(db_, finding)->Payload, json({{"title", "leak"}}));
}

// Keys in the status or decoration sets are moved to the map that GetSnapshotMeta reads, so the
// raw payload stays identical.
TEST_F(NodesTest, SnapshotStatusAndDecorationsMoveToTheSideMap) {
  const json minted = Snapshot();
  std::string id = InsertNodeDirect(db_, "Snapshot", minted);
  const std::string stored = GetNodeRawPayload(db_, id).Payload;
  const std::string refusal = "refusing in-place payload update of Snapshot " + BytesToHex(id) +
                              ": would change immutable content (re-mint the node instead)";

  // Status key only: first split.
  json p = minted;
  p["dismissed"] = true;
  EXPECT_EQ(ErrorOf([&] { UpdateNodePayload(db_, id, p); }), "");
  EXPECT_EQ(GetNodeRawPayload(db_, id).Payload, stored);
  EXPECT_EQ(GetNode(db_, id)->Payload["dismissed"], true);

  // A decoration added later: second split.
  p = minted;
  p["gateVerdict"] = "review";
  p["gateReasons"] = json::array({"touches auth"});
  EXPECT_EQ(ErrorOf([&] { UpdateNodePayload(db_, id, p); }), "");
  EXPECT_EQ(GetNodeRawPayload(db_, id).Payload, stored);
  json meta = GetSnapshotMeta(db_, id);
  EXPECT_EQ(meta["gateVerdict"], "review");
  // Updates merge into the side map rather than replacing it.
  EXPECT_EQ(meta["dismissed"], true) << "a key the later payload omits keeps its value";

  // The payload as read (side keys included) goes back unchanged.
  json read = GetNode(db_, id)->Payload;
  // The read payload carries the side keys, which are split off again, so the content compares
  // equal.
  EXPECT_EQ(ErrorOf([&] { UpdateNodePayload(db_, id, read); }), "");

  // Null removes a side key.
  p = minted;
  // A null value deletes the key from the side map.
  p["dismissed"] = nullptr;
  EXPECT_EQ(ErrorOf([&] { UpdateNodePayload(db_, id, p); }), "");
  EXPECT_FALSE(GetSnapshotMeta(db_, id).contains("dismissed"));

  // Content changes are refused, and leave nothing behind.
  p = minted;
  p["files"] = json::array({"a.go"});
  // The side key is valid, but the content change refuses the whole update, so approvedAt is never
  // written.
  p["approvedAt"] = 5;
  EXPECT_EQ(ErrorOf([&] { UpdateNodePayload(db_, id, p); }), refusal);
  EXPECT_FALSE(GetSnapshotMeta(db_, id).contains("approvedAt"));

  // A side key in neither set stays with the content and is refused.
  MergeSnapshotMeta(db_, id, {{"note", "from elsewhere"}});
  read = GetNode(db_, id)->Payload;
  EXPECT_EQ(read["note"], "from elsewhere");
  EXPECT_EQ(ErrorOf([&] { UpdateNodePayload(db_, id, read); }), refusal);
}

TEST_F(NodesTest, OverlayOnlyForKindsWithSideStatus) {
  // Across every kind, only Snapshot, Finding and VornMemory overlay the side map on read. The
  // other kinds ignore the merged state.
  for (std::string_view kind : core::graph::AllNodeKinds) {
    SCOPED_TRACE(kind);
    std::string id = InsertNodeDirect(db_, kind, {{"kind", kind}, {"state", "open"}});
    MergeSnapshotMeta(db_, id, {{"state", "closed"}});
    bool overlaid = kind == "Snapshot" || kind == "Finding" || kind == "VornMemory";
    EXPECT_EQ(GetNode(db_, id)->Payload["state"], overlaid ? "closed" : "open");
  }
}

TEST_F(NodesTest, NullPayloadGetsAMapForTheOverlay) {
  // A null payload is stored as the text "null". For an overlaid kind, the read result becomes an
  // object that holds only the side keys.
  std::string plain = InsertNodeDirect(db_, "File", nullptr);
  EXPECT_EQ(GetNodeRawPayload(db_, plain).Payload, "null");
  EXPECT_TRUE(GetNode(db_, plain)->Payload.is_null());

  std::string memory = InsertNodeDirect(db_, "VornMemory", nullptr);
  MergeSnapshotMeta(db_, memory, {{"state", "retired"}});
  EXPECT_EQ(GetNode(db_, memory)->Payload, json({{"state", "retired"}}));
}

}  // namespace
}  // namespace zov::engine::graph
