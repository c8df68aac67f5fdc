/*
 * Exercises the ref managers against the GraphTest fixture's database, db_. The tests check that
 * created_at survives a rewrite while ref_log records both writes, that meta round-trips and an
 * empty map becomes NULL, and that List orders by bytes and filters by kind. They also cover reads
 * on a refs table without meta, log numbering under concurrent connections, the refs written for
 * workspaces, and that a failed ref write stops the log append.
 */
#include "engine/ref/ref.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "engine/graph/test_util.h"

namespace zov::engine::ref {
namespace {

using graph::testing::GraphTest;
using ::testing::HasSubstr;

TEST_F(GraphTest, SetTwiceKeepsCreatedAtAndLogsBoth) {
  RefManager refs(db_);
  refs.Set("snap.latest", "A", "Snapshot");
  auto first = refs.Get("snap.latest");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->CreatedAt, first->UpdatedAt);
  // The pause lets the millisecond clock advance, so the second write's UpdatedAt is strictly
  // greater.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  refs.Set("snap.latest", "A", "Snapshot");
  auto second = refs.Get("snap.latest");
  EXPECT_EQ(second->CreatedAt, first->CreatedAt);
  EXPECT_GT(second->UpdatedAt, first->UpdatedAt);
  // hex("A") is "41". The first row has no old target because the ref was new, and the second row
  // has A as both old and new target.
  auto rows = db_.Query("SELECT old_target IS NULL, hex(old_target), hex(new_target) FROM ref_log ORDER BY id");
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(rows.Int(0), 1);
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(rows.Text(1), "41");
  EXPECT_EQ(rows.Text(2), "41");
  EXPECT_FALSE(rows.Next());
}

TEST_F(GraphTest, MetaStoredAsObjectOrNull) {
  RefManager refs(db_);
  refs.SetWithMeta("r", "A", "Snapshot", "", {{"commit", "abc"}});
  // The stored text is canonical JSON with no white space.
  EXPECT_EQ(db_.QueryRow("SELECT meta FROM refs")->Text(0), R"({"commit":"abc"})");
  EXPECT_EQ(refs.Get("r")->Meta.at("commit"), "abc");
  refs.SetWithMeta("r", "A", "Snapshot", "", {});
  EXPECT_TRUE(db_.QueryRow("SELECT meta FROM refs")->IsNull(0)) << "an empty meta map is stored as NULL";
  EXPECT_TRUE(refs.Get("r")->Meta.empty());
}

TEST_F(GraphTest, GetDeleteAndList) {
  RefManager refs(db_);
  EXPECT_FALSE(refs.Get("missing"));
  EXPECT_THAT([&] { refs.Delete("missing"); }, ::testing::ThrowsMessage<zov::Error>(HasSubstr("ref not found: missing")));
  refs.Set("cs.z", "1", "ChangeSet");
  refs.Set("cs.latest", "2", "ChangeSet");
  // Byte order puts 'C' (0x43) before 'c' (0x63), so "Cs.upper" is listed first.
  refs.Set("Cs.upper", "3", "ChangeSet");
  refs.Set("snap.latest", "4", "Snapshot");
  std::vector<std::string> names;
  for (const auto& r : refs.List("ChangeSet")) names.push_back(r.Name);
  EXPECT_THAT(names, ::testing::ElementsAre("Cs.upper", "cs.latest", "cs.z"));
  EXPECT_EQ(refs.List().size(), 4u);
  refs.Delete("cs.z");
  EXPECT_FALSE(refs.Get("cs.z"));
}

TEST_F(GraphTest, RefsTableWithoutMeta) {
  // Dropping meta reproduces a refs table without that column. The row is inserted directly with a
  // one-byte blob target.
  db_.Exec("ALTER TABLE refs DROP COLUMN meta");
  db_.Exec("INSERT INTO refs VALUES ('a', x'01', 'Snapshot', 1, 2)");
  RefManager refs(db_);
  EXPECT_EQ(refs.Get("a")->UpdatedAt, 2);
  EXPECT_EQ(refs.List().size(), 1u);
  // Writes always name the meta column, so they fail on this table.
  EXPECT_ANY_THROW(refs.SetWithMeta("b", "x", "Snapshot", "", {}));
}

TEST_F(GraphTest, LogAppendsAreNumberedAndNoneLost) {
  LogManager logs(db_);
  logs.Append("Snapshot", "A");
  logs.Append("Snapshot", "A");
  logs.Append("ChangeSet", "C");
  // Numbering is per kind: two Snapshot appends reach 2, while ChangeSet starts again at 1.
  EXPECT_EQ(db_.QueryRow("SELECT MAX(seq) FROM logs WHERE kind = 'Snapshot'")->Int(0), 2);
  EXPECT_EQ(db_.QueryRow("SELECT seq FROM logs WHERE kind = 'ChangeSet'")->Int(0), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread opens its own connection to the same database file, so the appends race inside
    // the database rather than through one object.
    threads.emplace_back([&] {
      graph::DB other = graph::DB::Open(DBPath(), ObjectsPath());
      LogManager mine(other);
      for (int i = 0; i < 10; ++i) mine.Append("Snapshot", "B");
    });
  }
  for (auto& t : threads) t.join();
  // The two earlier Snapshot rows plus 4 threads × 10 appends give 42 rows.
  EXPECT_EQ(db_.QueryRow("SELECT COUNT(*), MAX(seq) FROM logs WHERE kind = 'Snapshot'")->Int(0), 42);
}

TEST_F(GraphTest, AutoRefsForWorkspaces) {
  AutoRefManager autos(db_);
  autos.OnWorkspaceCreated("feat", "B");
  autos.OnWorkspaceHeadChanged("feat", "H");
  RefManager refs(db_);
  EXPECT_EQ(refs.Get("ws.feat.base")->TargetID, "B");
  EXPECT_EQ(refs.Get("ws.feat.head")->TargetID, "H");
  // The three ref_log rows are base and head at creation, then the head move.
  EXPECT_EQ(db_.QueryRow("SELECT COUNT(*) FROM ref_log")->Int(0), 3);
  autos.OnSnapshotCreatedWithMeta("S", {{"commit", "c"}});
  EXPECT_EQ(refs.Get("snap.latest")->Meta.at("commit"), "c");
  // Only the snapshot event logs. Workspace events add no logs rows.
  EXPECT_EQ(db_.QueryRow("SELECT COUNT(*) FROM logs WHERE kind = 'Snapshot'")->Int(0), 1);
}

TEST_F(GraphTest, FailedRefWriteAppendsNoLog) {
  db_.Exec("ALTER TABLE refs DROP COLUMN meta");
  AutoRefManager autos(db_);
  // The ref write fails without the meta column, so the log append after it never runs and logs
  // stays empty.
  EXPECT_ANY_THROW(autos.OnSnapshotCreated("S"));
  EXPECT_EQ(db_.QueryRow("SELECT COUNT(*) FROM logs")->Int(0), 0);
}

}  // namespace
}  // namespace zov::engine::ref
