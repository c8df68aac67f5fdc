/*
 * Tests the path patterns and the garbage collector over histories that HistoryTest builds. The
 * pattern table runs each case through both the Keep test and purge's selection. Each GC test
 * builds nodes, refs and ages, plans with BuildGCPlan, checks the plan's lists and counts, and
 * often runs ExecuteGC and then checks rows and object files. Some tests change the graph between
 * planning and execution, or hold the write lock from another connection, to check that execution
 * applies the rules again and starts no transaction when there is nothing to do. Node IDs are raw
 * byte strings, which refs store as blobs and payloads name in hex.
 */
#include "engine/graph/gc.h"

#include <algorithm>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "engine/graph/history_fixture.h"

namespace zov::engine::graph {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using testing::HistoryTest;

// One row of the table: the same pattern and path go to both matchers, so keep and purge can
// differ only when the path equals the pattern and neither rule matches it.
struct PatternCase {
  const char* pattern;
  const char* path;
  bool keep;   // GC: rule A or B
  bool purge;  // purge: equal, rule A or B
};

// Example: data[1].csv against data1.csv is kept and purged because [1] is a class that takes '1',
// while the literal path data[1].csv is taken only by purge's equality case.
TEST(PathPatternTest, RulesAAndB) {
  const PatternCase cases[] = {
      // dir/**: below the directory only.
      {"docs/**", "docs/a.md", true, true},
      {"docs/**", "docs/sub/c.md", true, true},
      {"docs/**", "docs2/b.md", false, false},
      {"secrets/**", "secrets.go", false, false},
      {"docs/**", "docs", false, false},
      // **/tail: the last element, or a whole-element suffix.
      {"**/*.env", "config/prod.env", true, true},
      {"**/*.env", ".env", true, true},
      {"**/*.env", "a/b/.env", true, true},
      {"**/*.env", "config/prod.env.bak", false, false},
      {"**/b.md", "x/b.md", true, true},
      {"**/b.md", "ab.md", false, false},
      {"**/x/b.md", "a/x/b.md", true, true},
      // Rule A alone: * and ? stop at "/".
      {"*.go", "app.go", true, true},
      {"*.go", "cmd/app.go", false, false},
      {"a?c", "abc", true, true},
      {"a?c", "a/c", false, false},
      {"?.md", "\xc3\xa9.md", true, true},
      {"[a-c]x", "bx", true, true},
      {"[^a-c]x", "dx", true, true},
      {"[^a-c]x", "ax", false, false},
      {"\\*.md", "*.md", true, true},
      {"\\*.md", "a.md", false, false},
      // p/**/s: below p, then the rest after some "/".
      {"a/**/b", "a/b", true, true},
      {"a/**/b", "a/x/y/b", true, true},
      {"a/**/b", "a/b/c", false, false},
      {"a/**/b", "ab/x/b", false, false},
      {"src/**/*.ts", "src/x/y/app.ts", true, true},
      {"**", "any/thing", true, true},
      // Malformed patterns match nothing by rule A; purge still takes the
      // path that equals the pattern.
      {"data[1].csv", "data1.csv", true, true},
      {"data[1].csv", "data[1].csv", false, true},
      {"[", "[", false, true},
      {"a\\", "a\\", false, true},
      {"[]", "]", false, false},
  };
  // Each pattern goes in as a one-element vector, and the streamed pattern and path name the
  // failing case, since the loop reports every mismatch without stopping.
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesKeepPattern({c.pattern}, c.path), c.keep) << c.pattern << " vs " << c.path;
    EXPECT_EQ(MatchesAnyPattern({c.pattern}, c.path), c.purge) << c.pattern << " vs " << c.path;
  }
}

class GCTest : public HistoryTest {
 protected:
  // The plan's node IDs in the plan's order; tests compare them unordered or count them, and a
  // count of one also shows that nothing is listed twice.
  std::vector<std::string> Deleted(const GCPlan& plan) {
    std::vector<std::string> ids;
    for (const auto& n : plan.NodesToDelete) ids.push_back(n.ID);
    return ids;
  }
};

// With default options, s1 and the files that only s1 lists go, while common.txt stays because s2
// and s3 list it; the Finding stays itself, but its FINDING_OF edge does not keep s1.
TEST_F(GCTest, KeepsRefTargetsFindingsAndFactsAndTheirObjects) {
  std::string shared = "shared content\n";
  std::string old_only = File("old.txt", "only the first snapshot\n");
  std::string old_shared = File("old_copy.txt", shared);
  std::string common = File("common.txt", "in every snapshot\n");
  std::string s1 = Snapshot({old_only, old_shared, common}, "t1");
  std::string s2 = Snapshot({common, File("two.txt", shared)}, "t2");
  std::string newest = File("three.txt", "newest\n");
  std::string s3 = Snapshot({common, newest}, "t3");
  // Any ref target is a root, so s2 stays as long as this dated ref points at it.
  Ref("snap.2026-01-02T00-00-00", s2);
  Ref("snap.latest", s3);  // the only name of the newest snapshot
  std::string finding = InsertNodeDirect(db_, "Finding", {{"description", "x"}});
  InsertEdgeDirect(db_, finding, "FINDING_OF", s1, "");
  std::string fact = InsertNodeDirect(db_, "VornMemory", {{"text", "build with make"}});

  GCPlan plan = BuildGCPlan(db_, {});
  // old_copy.txt goes as a node even though its bytes stay, because nodes and objects are judged
  // separately.
  EXPECT_THAT(Deleted(plan), UnorderedElementsAre(old_only, old_shared, s1));
  EXPECT_EQ(plan.SnapshotCount, 1);
  EXPECT_EQ(plan.FileCount, 2);
  // old_copy.txt shares its bytes with two.txt, which stays.
  EXPECT_EQ(plan.ObjectsToDelete, std::vector<std::string>{DigestOf(old_only)});
  // The reclaimed size equals the byte length of old.txt's content, the only listed object.
  EXPECT_EQ(plan.BytesReclaimed, static_cast<int64_t>(std::string("only the first snapshot\n").size()));

  // The digest is read before execution, because afterwards the File node that holds it is gone.
  std::string gone = DigestOf(old_only);
  GCResult r = ExecuteGC(db_, plan);
  // The three nodes are s1, old.txt and old_copy.txt; there is one object because two.txt still
  // names the shared content.
  EXPECT_EQ(r.NodesDeleted, 3);
  EXPECT_EQ(r.ObjectsDeleted, 1);
  EXPECT_FALSE(ObjectExists(gone));
  for (const auto& id : {s2, s3, newest, common, finding, fact}) EXPECT_TRUE(Exists(id));
  EXPECT_FALSE(Exists(s1));
  // Checks that the object removal after the commit left no surviving File node without its
  // object.
  ExpectEveryFileHasItsObject();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM edges WHERE dst = x'" + BytesToHex(s1) + "'"), 0)
      << "the finding's edge to the collected snapshot goes with it";
}

// None of these nodes is reachable from a root: default options spare Symbol and Module,
// Aggressive adds them, and a 7-day limit spares everything younger than 7 days.
TEST_F(GCTest, AggressiveAndAge) {
  std::string sym = InsertNodeDirect(db_, "Symbol", {{"fqName", "a.F"}});
  std::string mod = InsertNodeDirect(db_, "Module", {{"name", "core"}});
  std::string young = File("young.txt", "3 days\n");
  std::string old = File("old.txt", "10 days\n");
  for (const auto& id : {sym, mod, old}) Age(id, 10);
  Age(young, 3);

  EXPECT_THAT(Deleted(BuildGCPlan(db_, {})), UnorderedElementsAre(young, old));
  GCPlan aggressive = BuildGCPlan(db_, {.Aggressive = true});
  EXPECT_THAT(Deleted(aggressive), UnorderedElementsAre(sym, mod, young, old));
  EXPECT_EQ(aggressive.SymbolCount, 1);
  EXPECT_EQ(aggressive.ModuleCount, 1);

  // Without Aggressive, the 10-day Symbol and Module still stay, so the 7-day limit leaves only
  // old.txt.
  EXPECT_THAT(Deleted(BuildGCPlan(db_, {.SinceDays = 7})), UnorderedElementsAre(old));
}

// old_snap is 30 days old and unreferenced, so it goes; young_snap is younger than 7 days, which
// keeps it and, over its HAS_FILE edge, the 30-day-old a.txt.
TEST_F(GCTest, ASnapshotKeptForItsAgeKeepsItsOlderFiles) {
  std::string old_file = File("a.txt", "carried over\n");
  std::string old_snap = Snapshot({old_file}, "t1");
  std::string young_snap = Snapshot({old_file, File("b.txt", "new\n")}, "t2");
  Age(old_file, 30);
  Age(old_snap, 30);

  GCPlan plan = BuildGCPlan(db_, {.SinceDays = 7});
  EXPECT_THAT(Deleted(plan), UnorderedElementsAre(old_snap));
  ExecuteGC(db_, plan);
  EXPECT_TRUE(Exists(young_snap));
  EXPECT_TRUE(Exists(old_file));
  ExpectEveryFileHasItsObject();
}

TEST_F(GCTest, KeepPatternsKeepNodesAndTheirObjects) {
  std::string doc = File("docs/a.md", "same bytes\n");
  std::string other = File("docs2/b.md", "same bytes\n");
  std::string env = File("config/prod.env", "K=V\n");
  GCPlan plan = BuildGCPlan(db_, {.Keep = {"docs/**", "**/*.env"}});
  EXPECT_THAT(Deleted(plan), UnorderedElementsAre(other));
  EXPECT_TRUE(plan.ObjectsToDelete.empty()) << "docs/a.md still names the object";
  ExecuteGC(db_, plan);
  EXPECT_TRUE(Exists(doc));
  EXPECT_TRUE(Exists(env));
  ExpectEveryFileHasItsObject();
}

// Two File nodes with the same content count twice in FileCount but share one digest, so the
// object is listed once and its 6 bytes are counted once.
TEST_F(GCTest, SameContentTwiceIsListedAndCountedOnce) {
  File("a.txt", "twice\n");
  File("b.txt", "twice\n");
  GCPlan plan = BuildGCPlan(db_, {});
  EXPECT_EQ(plan.FileCount, 2);
  ASSERT_EQ(plan.ObjectsToDelete.size(), 1u);
  EXPECT_EQ(plan.BytesReclaimed, 6);
}

// The workspace payload names base and cs in hex next to a non-hex string and a number; planning
// still succeeds and keeps both. lost is named by nothing and is listed exactly once.
TEST_F(GCTest, WorkspacePayloadNamesRoots) {
  std::string base = Snapshot({File("a.txt", "a\n")}, "base");
  std::string cs = InsertNodeDirect(db_, "ChangeSet", {{"from", "x"}});
  std::string lost = Snapshot({File("b.txt", "b\n")}, "other");
  std::string ws(16, 'w');
  std::string review(16, 'r');
  Tx tx = db_.BeginTx();
  InsertWorkspace(tx, ws,
                  {{"name", "w"},
                   {"baseSnapshot", BytesToHex(base)},
                   {"headSnapshot", "not hex"},
                   {"openChangeSets", {BytesToHex(cs), 7}}});
  InsertReview(tx, review, {{"title", "t"}});
  tx.Commit();

  GCPlan plan = BuildGCPlan(db_, {});
  std::vector<std::string> deleted = Deleted(plan);
  EXPECT_EQ(std::count(deleted.begin(), deleted.end(), lost), 1);
  for (const auto& id : {base, cs, ws, review}) EXPECT_EQ(std::count(deleted.begin(), deleted.end(), id), 0);
}

TEST_F(GCTest, AuthorshipLogsAndIntentsAreNeverSwept) {
  std::string kept = Snapshot({File("a.txt", "a\n")}, "kept");
  std::string dropped = Snapshot({File("b.txt", "b\n")}, "dropped");
  Ref("snap.latest", kept);
  // Records stay whether their snapshot or change set stays or goes, and
  // they keep nothing alive themselves.
  std::string log_in = InsertNodeDirect(db_, "AuthorshipLog", {{"n", 1}});
  InsertEdgeDirect(db_, log_in, "ATTRIBUTED_IN", kept, "");
  std::string log_dropped = InsertNodeDirect(db_, "AuthorshipLog", {{"n", 2}});
  InsertEdgeDirect(db_, log_dropped, "ATTRIBUTED_IN", dropped, "");
  std::string cs = InsertNodeDirect(db_, "ChangeSet", {{"c", 1}});
  // A ChangeSet ref keeps cs, so intent's change set survives, while orphan names a change set
  // that was never inserted.
  Ref("cs.latest", cs, "ChangeSet");
  std::string intent = InsertNodeDirect(db_, "Intent", {{"text", "Add x"}, {"changeSetID", BytesToHex(cs)}});
  std::string orphan = InsertNodeDirect(db_, "Intent", {{"text", "old"}, {"changeSetID", std::string(64, 'f')}});

  // With Aggressive, dropped is the one snapshot under no ref, so it goes while the records around
  // it stay.
  GCPlan plan = BuildGCPlan(db_, {.Aggressive = true});
  std::vector<std::string> deleted = Deleted(plan);
  auto gone = [&](const std::string& id) { return std::count(deleted.begin(), deleted.end(), id) == 1; };
  for (const auto& id : {log_in, log_dropped, intent, orphan}) EXPECT_FALSE(gone(id));
  EXPECT_TRUE(gone(dropped));

  ExecuteGC(db_, plan);
  // Execution agrees with the plan: the records survive the removal of dropped and of the edge
  // that log_dropped had to it.
  for (const auto& id : {log_in, log_dropped, intent, orphan}) EXPECT_TRUE(GetNode(db_, id).has_value());
  EXPECT_FALSE(GetNode(db_, dropped).has_value());
}

// ExecuteGC must not throw here, which holds only if it returns before starting its transaction,
// because the other connection's BEGIN IMMEDIATE holds the write lock until the ROLLBACK.
TEST_F(GCTest, NothingToDeleteOpensNoTransaction) {
  Ref("snap.latest", Snapshot({File("a.txt", "a\n")}, "only"));
  GCPlan plan = BuildGCPlan(db_, {});
  ASSERT_TRUE(plan.NodesToDelete.empty());
  // Another writer holds the lock: a transaction would wait for it and fail.
  auto other = core::sqlite::Database::Open(DBPath(), {.busy_timeout_ms = 0});
  other.Exec("BEGIN IMMEDIATE");
  EXPECT_NO_THROW(ExecuteGC(db_, plan));
  other.Exec("ROLLBACK");
}

// The plan lists file and old_snap. After next lists file and gets a ref, execution checks again
// and spares file, deletes old_snap and keeps the object that file still names: 1 deleted, 1
// spared, 0 objects.
TEST_F(GCTest, ACaptureAfterPlanningLosesNothing) {
  std::string file = File("a.txt", "reused by the next capture\n");
  std::string old_snap = Snapshot({file}, "t1");
  GCPlan plan = BuildGCPlan(db_, {});
  ASSERT_THAT(Deleted(plan), UnorderedElementsAre(file, old_snap));

  // A capture commits between planning and execution and lists the same file.
  std::string next = Snapshot({file, File("b.txt", "b\n")}, "t2");
  Ref("snap.latest", next);

  GCResult r = ExecuteGC(db_, plan);
  EXPECT_EQ(r.NodesDeleted, 1);
  EXPECT_EQ(r.NodesSpared, 1);
  EXPECT_EQ(r.ObjectsDeleted, 0);
  EXPECT_FALSE(Exists(old_snap));
  EXPECT_TRUE(Exists(file));
  ExpectEveryFileHasItsObject();
}

// The digest is a path rather than an object name: planning still counts the File node but lists
// no object for it, and the victim file survives execution.
TEST_F(GCTest, DigestsThatAreNoObjectNamesTouchNoFile) {
  std::string victim = dir_.Path("victim");
  std::ofstream(victim) << "keep me";
  InsertNodeDirect(db_, "File", {{"path", "x"}, {"digest", "../victim"}});
  GCPlan plan = BuildGCPlan(db_, {});
  EXPECT_EQ(plan.FileCount, 1);
  EXPECT_TRUE(plan.ObjectsToDelete.empty());
  ExecuteGC(db_, plan);
  EXPECT_TRUE(std::filesystem::exists(victim));
}

TEST_F(GCTest, BadPayloadFailsPlanning) {
  // The payload '[1]' is valid JSON but not an object, which the header lists under the "getting
  // all nodes" error.
  db_.Exec("INSERT INTO nodes (id, kind, payload, created_at) VALUES (x'01', 'File', '[1]', 0)");
  // try and FAIL rather than EXPECT_THROW, so that the message prefix can be checked.
  try {
    BuildGCPlan(db_, {});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("getting all nodes: "));
  }
}

}  // namespace
}  // namespace zov::engine::graph
