/*
 * Tests SaveVornMemory, RetireVornMemory and ListVornMemory on a GraphTest database: trimmed text
 * as identity, a retired fact staying retired when saved again, ordering and state filtering, and
 * a failed state write leaving no fact.
 */
#include "engine/graph/vorn_memory.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/graph/findings.h"
#include "engine/graph/nodes.h"
#include "engine/graph/test_util.h"

namespace zov::engine::graph {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::GraphTest;

// Returns the exception message, or "" when fn completes.
std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::vector<std::string> IDs(const std::vector<VornMemoryFact>& facts) {
  std::vector<std::string> ids;
  for (const auto& f : facts) ids.push_back(f.ID);
  return ids;
}

TEST_F(GraphTest, VornMemoryTrimmedTextIsTheIdentity) {
  auto padded = SaveVornMemory(db_, "  \tbuild needs protoc \n");
  auto plain = SaveVornMemory(db_, "build needs protoc");
  // Both trim to the same text, so they resolve to one node.
  EXPECT_EQ(padded.ID, plain.ID);
  EXPECT_EQ(plain.Text, "build needs protoc");
  EXPECT_EQ(plain.State, "active");
  EXPECT_EQ(plain.StateReason, "");
  EXPECT_GT(plain.CreatedAt, 0);
  EXPECT_GT(plain.UpdatedAt, 0);
  // The raw payload holds only the text; state is not part of the node row.
  EXPECT_EQ(GetNodeRawPayload(db_, plain.ID).Payload, R"({"text":"build needs protoc"})");

  // The last blank holds U+00A0, so trimming covers non-ASCII space.
  for (std::string blank : {"", "   ", "\n\t \u00a0"}) {
    EXPECT_EQ(ErrorOf([&] { SaveVornMemory(db_, blank); }), "vorn memory fact needs text") << blank;
  }
}

TEST_F(GraphTest, VornMemoryRetiredFactComesBackRetired) {
  auto fact = SaveVornMemory(db_, "tests live in spec/");
  RetireVornMemory(db_, fact.ID, "moved to test/");
  // The save finds the existing node and returns it unchanged, retired with its reason.
  auto again = SaveVornMemory(db_, "tests live in spec/");
  EXPECT_EQ(again.ID, fact.ID);
  EXPECT_EQ(again.State, "retired");
  EXPECT_EQ(again.StateReason, "moved to test/");

  // An empty reason clears the stored one.
  RetireVornMemory(db_, fact.ID, "");
  EXPECT_EQ(ListVornMemory(db_, {})[0].StateReason, "");

  Finding finding;
  finding.Description = "not a fact";
  std::string finding_id = SaveFinding(db_, finding);
  EXPECT_EQ(ErrorOf([&] { RetireVornMemory(db_, finding_id, "r"); }), "vorn memory fact not found");
  // An id of 32 'q' bytes names no node.
  EXPECT_EQ(ErrorOf([&] { RetireVornMemory(db_, std::string(32, 'q'), "r"); }), "vorn memory fact not found");
}

TEST_F(GraphTest, VornMemoryListingOldestFirstWithStateFilter) {
  auto a = SaveVornMemory(db_, "a"), b = SaveVornMemory(db_, "b"), c = SaveVornMemory(db_, "c");
  // Overwrites created_at so the test controls ordering.
  auto created = [&](const std::string& id, int64_t ms) {
    db_.Exec("UPDATE nodes SET created_at = ? WHERE id = ?", ms, core::sqlite::Blob{id});
  };
  created(a.ID, 3000);
  created(b.ID, 1000);
  created(c.ID, 1000);
  RetireVornMemory(db_, a.ID, "stale");

  // b and c share 1000 ms, so byte order of their IDs decides which is first.
  auto [first, second] = std::minmax(b.ID, c.ID);
  EXPECT_THAT(IDs(ListVornMemory(db_, {})), ElementsAre(first, second, a.ID))
      << "oldest first; the same millisecond by identifier bytes";
  EXPECT_THAT(IDs(ListVornMemory(db_, {"active"})), ElementsAre(first, second));
  EXPECT_THAT(IDs(ListVornMemory(db_, {"retired"})), ElementsAre(a.ID));
}

TEST_F(GraphTest, VornMemoryFailedStateWriteLeavesNoNode) {
  // A trigger aborts the side-map insert, making the state write fail after the node insert
  // succeeded.
  db_.Exec(
      "CREATE TRIGGER no_meta BEFORE INSERT ON snapshot_meta "
      "BEGIN SELECT RAISE(ABORT, 'state refused'); END");
  EXPECT_THAT(ErrorOf([&] { SaveVornMemory(db_, "half written"); }), StartsWith("writing vorn memory state: "));
  // The node insert was rolled back with the transaction.
  EXPECT_TRUE(ListVornMemory(db_, {}).empty());
}

}  // namespace
}  // namespace zov::engine::graph
