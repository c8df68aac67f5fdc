/*
 * Tests purge planning and execution on the history fixture, using its helpers to create File and
 * Snapshot nodes, refs and objects. PurgeTest adds helpers that write authorship rows and
 * text-index rows and that search every file of the data directory for a string. The cases cover
 * which versions and objects a plan selects, exact versus rule-A matching, empty plans, which rows
 * go and what side maps record, rollback after a failing statement, captures made between planning
 * and execution, and purged bytes leaving the files on disk.
 */
#include "engine/graph/purge.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "engine/graph/authorship_ranges.h"
#include "engine/graph/history_fixture.h"
#include "engine/graph/snapshot_meta.h"

namespace zov::engine::graph {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using testing::HistoryTest;

class PurgeTest : public HistoryTest {
 protected:
  // One authorship row for the path in the snapshot, written in its own committed transaction.
  void Authorship(const std::string& snap, const std::string& path) {
    Tx tx = db_.BeginTx();
    InsertAuthorshipRange(tx, snap, {.FilePath = path, .StartLine = 1, .EndLine = 2, .AuthorType = "agent"});
    tx.Commit();
  }
  // Writes straight into file_text under project 'p', with no File node behind the row.
  void Index(const std::string& path, const std::string& body) {
    db_.Exec("INSERT INTO file_text (project, path, body) VALUES ('p', ?, ?)", path, body);
  }
  // The files of the data directory that hold needle: the database, its
  // log and shared memory, and every object.
  std::vector<std::string> FilesHolding(const std::string& needle) {
    // A plain byte search, so it finds only bytes stored verbatim.
    std::vector<std::string> hits;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.Path())) {
      if (!entry.is_regular_file()) continue;
      if (ReadFile(entry.path().string()).find(needle) != std::string::npos) hits.push_back(entry.path().string());
    }
    return hits;
  }
};

TEST_F(PurgeTest, PlanSelectsEveryVersionAndListsEachObjectOnce) {
  std::string key = File("secrets/key.txt", "k1\n");
  std::string key2 = File("secrets/key.txt", "k2\n");
  // copy shares key's content under another path, and key2 is a second version of key's path; all
  // three match.
  std::string copy = File("secrets/old/key.txt", "k1\n");
  std::string app = File("src/app.go", "package app\n");
  std::string s1 = Snapshot({key, app}, "1");
  std::string s2 = Snapshot({copy, key2, app}, "2");
  std::string s3 = Snapshot({key2, app}, "3");
  std::string s4 = Snapshot({app}, "4");

  PurgePlan plan = BuildPurgePlan(db_, {"secrets/**"});
  std::vector<std::string> ids;
  for (const auto& n : plan.FileNodes) ids.push_back(n.ID);
  EXPECT_THAT(ids, UnorderedElementsAre(key, key2, copy));
  EXPECT_THAT(plan.Paths, UnorderedElementsAre("secrets/key.txt", "secrets/key.txt", "secrets/old/key.txt"));
  EXPECT_THAT(plan.ObjectsToDelete, UnorderedElementsAre(DigestOf(key), DigestOf(key2)));
  // Two distinct contents of three bytes each give 6.
  EXPECT_EQ(plan.BytesReclaimed, 6);
  EXPECT_EQ(plan.FileCount, 3);
  // s1, s2 and s3 each list a secret file, while s4 lists only app.
  EXPECT_EQ(plan.SnapshotCount, 3);
  EXPECT_EQ(plan.SnapshotUpdates.count(BytesToHex(s4)), 0u);

  const auto& s2_update = plan.SnapshotUpdates.at(BytesToHex(s2));
  EXPECT_EQ(s2_update["fileDigests"], json::array({BytesToHex(app)}));
  ASSERT_EQ(s2_update["files"].size(), 1u);
  EXPECT_EQ(s2_update["files"][0]["path"], "src/app.go");
  // s2 listed 3 files and lost 2, leaving 1.
  EXPECT_EQ(s2_update["fileCount"], 1);
  EXPECT_EQ(plan.SnapshotUpdates.at(BytesToHex(s1))["fileCount"], 1);
  // Fields unrelated to files, such as sourceRef, are kept in the update.
  EXPECT_EQ(plan.SnapshotUpdates.at(BytesToHex(s3))["sourceRef"], "3");
}

TEST_F(PurgeTest, ExactPathWithBracketAndObjectsOtherPathsHold) {
  std::string odd = File("data[1].csv", "same\n");
  std::string twin = File("data1.csv", "same\n");
  PurgePlan plan = BuildPurgePlan(db_, {"data[1].csv"});
  // Rule A reads [1] as a class and takes data1.csv too; the equal path
  // takes data[1].csv.
  EXPECT_THAT(plan.Paths, UnorderedElementsAre("data[1].csv", "data1.csv"));

  // Escaped brackets are literal characters, so only data[1].csv matches.
  plan = BuildPurgePlan(db_, {"data\\[1\\].csv"});
  ASSERT_THAT(plan.Paths, ElementsAre("data[1].csv"));
  EXPECT_TRUE(plan.ObjectsToDelete.empty()) << "data1.csv holds the same bytes";
  ExecutePurge(db_, plan);
  EXPECT_FALSE(Exists(odd));
  EXPECT_TRUE(Exists(twin));
  ExpectEveryFileHasItsObject();
}

TEST_F(PurgeTest, NoMatchIsAnEmptyPlanThatDoesNothing) {
  Snapshot({File("a.txt", "a\n")}, "1");
  PurgePlan plan = BuildPurgePlan(db_, {"secrets/**", "*.key"});
  EXPECT_EQ(plan.FileCount + plan.SymbolCount + plan.SnapshotCount + plan.BytesReclaimed, 0);
  EXPECT_TRUE(plan.ObjectsToDelete.empty());
  // A second connection holds a write lock with no busy wait. The empty plan returns before
  // compaction, so the call neither blocks nor fails.
  auto other = core::sqlite::Database::Open(DBPath(), {.busy_timeout_ms = 0});
  other.Exec("BEGIN IMMEDIATE");
  PurgeResult r = ExecutePurge(db_, plan);
  EXPECT_FALSE(r.Compacted);
  other.Exec("ROLLBACK");
}

TEST_F(PurgeTest, RemovesRowsAndRecordsPurgedPaths) {
  std::string key = File("secrets/key.txt", "k\n");
  std::string app = File("src/app.go", "package app\n");
  std::string s1 = Snapshot({key, app}, "1");
  // Both s1 and s2 list key, so both get marked.
  std::string s2 = Snapshot({key, app, File("b.go", "package b\n")}, "2");
  Ref("snap.latest", s2);
  std::string sym = InsertNodeDirect(db_, "Symbol", {{"fqName", "secrets.Key"}, {"path", "secrets/key.txt"}});
  InsertEdgeDirect(db_, sym, "DEFINES_IN", key, s1);
  // shared_sym is also defined in app, so only sym is planned for deletion.
  std::string shared_sym = InsertNodeDirect(db_, "Symbol", {{"fqName", "Both"}});
  InsertEdgeDirect(db_, shared_sym, "DEFINES_IN", key, s1);
  InsertEdgeDirect(db_, shared_sym, "DEFINES_IN", app, s1);
  for (const auto& s : {s1, s2}) {
    Authorship(s, "secrets/key.txt");
    Authorship(s, "src/app.go");
  }
  Index("secrets/key.txt", "k");
  Index("src/app.go", "package app");
  // A side-map entry that must survive the purge's own side-map write.
  MergeSnapshotMeta(db_, s2, {{"gateVerdict", "review"}});
  std::string digest = DigestOf(key);

  PurgePlan plan = BuildPurgePlan(db_, {"secrets/**"});
  EXPECT_EQ(plan.SymbolCount, 1) << "a symbol also defined elsewhere stays";
  PurgeResult r = ExecutePurge(db_, plan);
  EXPECT_EQ(r.FilesDeleted, 1);
  EXPECT_EQ(r.SymbolsDeleted, 1);
  EXPECT_EQ(r.SnapshotsMarked, 2);
  EXPECT_EQ(r.TextRowsDeleted, 1);
  EXPECT_EQ(r.ObjectsDeleted, 1);
  EXPECT_TRUE(r.Compacted) << r.CompactionError;

  EXPECT_FALSE(Exists(key));
  EXPECT_FALSE(Exists(sym));
  EXPECT_TRUE(Exists(shared_sym));
  EXPECT_FALSE(ObjectExists(digest));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM authorship_ranges WHERE file_path = 'secrets/key.txt'"), 0);
  // The two rows left are src/app.go's in s1 and s2.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM authorship_ranges"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM file_text"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM edges WHERE dst = x'" + BytesToHex(key) + "'"), 0);

  // Same identifiers; the side map says what left them.
  auto snap = GetNode(db_, s2);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->Payload[PurgedPathsKey], json::array({"secrets/key.txt"}));
  EXPECT_EQ(snap->Payload["gateVerdict"], "review");
  EXPECT_EQ(GetNode(db_, s1)->Payload[PurgedPathsKey], json::array({"secrets/key.txt"}));

  // A read-modify-write of the snapshot's status still passes the
  // content-address check.
  json payload = snap->Payload;
  payload["dismissed"] = true;
  EXPECT_NO_THROW(UpdateNodePayload(db_, s2, payload));
  EXPECT_EQ(GetNode(db_, s2)->Payload["dismissed"], true);

  // A second purge adds to the record.
  std::string b = File("secrets/b.txt", "b\n");
  // The edge alone ties b to s2; s2's payload does not list b, so only execution's HAS_FILE lookup
  // finds it. The recorded list is merged and sorted.
  InsertEdgeDirect(db_, s2, "HAS_FILE", b, "");
  ExecutePurge(db_, BuildPurgePlan(db_, {"secrets/b.txt"}));
  EXPECT_EQ(GetNode(db_, s2)->Payload[PurgedPathsKey], json::array({"secrets/b.txt", "secrets/key.txt"}));
}

TEST_F(PurgeTest, AFailedStatementRollsEverythingBack) {
  std::string key = File("secrets/key.txt", "k\n");
  std::string s = Snapshot({key}, "1");
  Authorship(s, "secrets/key.txt");
  // The trigger makes the delete of authorship rows fail after the symbol and file rows are
  // already gone in the transaction.
  db_.Exec("CREATE TRIGGER refuse BEFORE DELETE ON authorship_ranges BEGIN SELECT RAISE(ABORT, 'refused'); END");

  PurgePlan plan = BuildPurgePlan(db_, {"secrets/**"});
  try {
    ExecutePurge(db_, plan);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("purging: "));
    EXPECT_THAT(e.what(), HasSubstr("refused"));
  }
  EXPECT_TRUE(Exists(key));
  // Objects go only after the commit, so the object file is untouched.
  EXPECT_TRUE(ObjectExists(DigestOf(key)));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM edges WHERE type = 'HAS_FILE'"), 1);
  EXPECT_EQ(GetSnapshotMeta(db_, s), json::object());
}

TEST_F(PurgeTest, ACaptureAfterPlanningIsMarkedToo) {
  std::string key = File("secrets/key.txt", "k\n");
  Snapshot({key}, "1");
  PurgePlan plan = BuildPurgePlan(db_, {"secrets/**"});
  // The next capture lists the same file node before the purge runs.
  std::string next = Snapshot({key, File("a.txt", "a\n")}, "2");
  ExecutePurge(db_, plan);
  EXPECT_EQ(GetNode(db_, next)->Payload[PurgedPathsKey], json::array({"secrets/key.txt"}));
}

TEST_F(PurgeTest, PurgedBytesLeaveTheDatabaseFiles) {
  const std::string token = "PLANTEDTOKEN7f3a9c";
  std::string key = File("secrets/key.txt", "api_key = " + token + "\n");
  std::string app = File("src/app.go", "package app\n");
  std::string s = Snapshot({key, app}, "1");
  Ref("snap.latest", s);
  std::string sym = InsertNodeDirect(db_, "Symbol", {{"name", token}, {"path", "secrets/key.txt"}});
  InsertEdgeDirect(db_, sym, "DEFINES_IN", key, s);
  Index("secrets/key.txt", "api_key = " + token);
  // Some unrelated rows, so the token's pages are not the only ones.
  for (int i = 0; i < 200; ++i) Index("docs/" + std::to_string(i) + ".md", std::string(200, 'x'));
  // The token must be on disk before the purge for the final check to mean anything.
  ASSERT_FALSE(FilesHolding(token).empty());

  PurgeResult r = ExecutePurge(db_, BuildPurgePlan(db_, {"secrets/**"}));
  EXPECT_TRUE(r.Compacted) << r.CompactionError;
  EXPECT_THAT(FilesHolding(token), ::testing::IsEmpty());
  // The text index keeps its terms case-folded and prefix-compressed.
  EXPECT_THAT(FilesHolding("token7f3a9c"), ::testing::IsEmpty());
  // Purging a file leaves its snapshot and the snapshot's other files in place.
  EXPECT_TRUE(Exists(s));
  EXPECT_TRUE(Exists(app));
}

}  // namespace
}  // namespace zov::engine::graph
