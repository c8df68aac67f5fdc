// Purge of files from captured history, seen from the capture and checkout
// side: the purged bytes leave the data directory and the purged snapshot
// still checks out.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/file.h"
#include "core/testutil/tempdir.h"
#include "engine/dirio/dirio.h"
#include "engine/graph/filetext.h"
#include "engine/graph/gc.h"
#include "engine/graph/purge.h"
#include "engine/graph/snapshot_meta.h"
#include "engine/snapshot/snapshot.h"

namespace zov::engine::snapshot {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class PurgeHistoryTest : public ::testing::Test {
 protected:
  // Members are built in declaration order. The comma expression creates the data directory before
  // the database is opened inside it, and creator_ is built last because it uses db_.
  PurgeHistoryTest()
      : data_(tmp_.Path("repo/.zov")),
        db_((fs::create_directories(data_), graph::DB::Open(data_ + "/db.sqlite", data_ + "/objects"))),
        creator_(db_, nullptr) {}

  std::string Capture() { return creator_.CreateSnapshot(*dirio::OpenDirectory(tmp_.Path("repo"))); }

  // Files of the data directory (database, log, objects) holding needle.
  std::vector<std::string> FilesHolding(const std::string& needle) {
    // Scans the bytes of every regular file under the data directory, so a copy of the needle left
    // in the database, the log or an object is found.
    std::vector<std::string> hits;
    for (const auto& e : fs::recursive_directory_iterator(data_)) {
      if (e.is_regular_file() && ReadFile(e.path().string()).find(needle) != std::string::npos)
        hits.push_back(fs::relative(e.path(), data_).string());
    }
    return hits;
  }

  static std::set<std::string> Tree(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
    }
    return out;
  }

  testutil::TempDir tmp_;
  std::string data_;
  graph::DB db_;
  Creator creator_;
};

TEST_F(PurgeHistoryTest, PurgedSecretLeavesEveryFileAndTheSnapshotStillChecksOut) {
  const std::string token = "PLANTEDTOKEN5d21e8";
  tmp_.Write("repo/secrets/key.txt", "api_key = " + token + "\n");
  tmp_.Write("repo/src/app.go", "package app\n");
  tmp_.Write("repo/README.md", "# one\n");
  std::string first = Capture();
  tmp_.Write("repo/README.md", "# two\n");
  // The purge plan must then cover two snapshots that both contain secrets/key.txt.
  std::string second = Capture();
  ASSERT_NE(first, second);
  // Before the purge, the token must be present on disk and in the text index; otherwise the empty
  // checks below would prove nothing.
  ASSERT_THAT(FilesHolding(token), ::testing::Not(IsEmpty()));
  ASSERT_EQ(graph::SearchText(db_, token, "", 10).size(), 1u);

  graph::PurgePlan plan = graph::BuildPurgePlan(db_, {"secrets/**"});
  EXPECT_EQ(plan.FileCount, 1);
  // The one file appears in both captures, so two snapshots are affected.
  EXPECT_EQ(plan.SnapshotCount, 2);
  graph::PurgeResult r = graph::ExecutePurge(db_, plan);
  EXPECT_TRUE(r.Compacted) << r.CompactionError;
  EXPECT_EQ(r.TextRowsDeleted, 1);

  EXPECT_THAT(FilesHolding(token), IsEmpty());
  EXPECT_THAT(FilesHolding("token5d21e8"), IsEmpty()) << "the text index's folded term";
  EXPECT_TRUE(graph::SearchText(db_, token, "", 10).empty());

  // Checking out the older snapshot after the purge shows that history without the purged file is
  // still complete.
  std::string out = tmp_.Path("out");
  CheckoutResult co = creator_.Checkout(first, out, false);
  EXPECT_EQ(co.FilesWritten, 2);
  EXPECT_THAT(Tree(out), UnorderedElementsAre("README.md", "src/app.go"));
  // The checkout returns the first snapshot's README content, not the current one.
  EXPECT_EQ(ReadFile(out + "/README.md"), "# one\n");

  // Garbage collection afterwards finds every remaining file's object.
  graph::ExecuteGC(db_, graph::BuildGCPlan(db_, {.Aggressive = true}));
  // After an aggressive collection, every file still listed in the later snapshot must keep its
  // object under objects/.
  for (const auto& f : creator_.GetSnapshotFiles(second))
    EXPECT_TRUE(fs::exists(data_ + "/objects/" + f.Payload["digest"].get<std::string>()));
}

TEST_F(PurgeHistoryTest, CheckoutTreatsPathsRecordedAsPurgedAsAbsent) {
  tmp_.Write("repo/a.go", "package a\n");
  tmp_.Write("repo/b.ts", "export {};\n");
  std::string snap = Capture();
  // Only the snapshot metadata marks b.ts as purged; the snapshot's file records are left as
  // captured.
  graph::MergeSnapshotMeta(db_, snap, {{graph::PurgedPathsKey, {"b.ts"}}});

  std::string out = tmp_.Path("out");
  fs::create_directories(out);
  // A leftover copy of the purged path sits in the target before the checkout.
  tmp_.Write("out/b.ts", "stale\n");
  // With the third argument true, the checkout removes files in the target that do not belong to
  // the snapshot, as FilesDeleted shows.
  CheckoutResult co = creator_.Checkout(snap, out, true);
  EXPECT_EQ(co.FilesWritten, 1);
  EXPECT_EQ(co.FilesDeleted, 1) << "a purged path is not the snapshot's, so a stale script goes";
  EXPECT_THAT(Tree(out), UnorderedElementsAre("a.go"));
}

}  // namespace
}  // namespace zov::engine::snapshot
